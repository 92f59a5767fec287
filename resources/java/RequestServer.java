// The request loop that the Java helpers share: numbered requests in, numbered
// replies out, served by a pool of threads so that several callers can be answered
// at once.
//
// Everything runs over standard input and output as bytes, so that no locale or
// code page ever touches a file name and the parent never has to guess where a
// reply ends:
//   request: "<id> <n>\n" and n bytes: its fields, each "<length>\n" and that many
//            bytes of UTF-8, so that a field may hold any character, a line break too
//   reply:   "<id> OK <n>\n" and n bytes, or "<id> ERR <n>\n" and n bytes of UTF-8 text
// Request 0 is the set-up: its fields are the temporary folder for this process and
// whatever the program needs before its first real request; it is answered once the
// program is ready ("OK 0"), or with "ERR", after which the program exits. End of
// input ends the program once the requests in hand are answered.

import java.io.BufferedInputStream;
import java.io.BufferedOutputStream;
import java.io.EOFException;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;

final class RequestServer {
    interface Handler {
        byte[] handle(List<String> fields) throws Exception;
    }

    interface Setup {
        // Gets the set-up fields after the first (the temporary folder, already in force).
        Handler start(List<String> fields) throws Exception;
    }

    private static final int MAX_REQUEST = 1 << 16;

    private final OutputStream out;
    private final InputStream in;

    private RequestServer() {
        // The protocol owns file descriptor 1; anything a library prints goes to stderr.
        out = new BufferedOutputStream(new FileOutputStream(FileDescriptor.out));
        System.setOut(System.err);
        in = new BufferedInputStream(System.in);
    }

    // Runs the program: set-up, then requests until the end of input.
    static void serve(String[] args, Setup setup) throws IOException {
        int threads = args.length > 0 ? Integer.parseInt(args[0]) : 1;
        RequestServer server = new RequestServer();
        Request first = server.read();
        if (first == null || first.id != 0) {
            server.reply(0, "ERR", utf8("the first request must be the set-up"));
            System.exit(2);
        }
        Handler handler;
        try {
            List<String> fields = first.fields();
            if (fields.isEmpty()) throw new IllegalArgumentException("set-up: no temporary folder");
            // Set before anything asks for it: the JDK reads it once, on first use.
            System.setProperty("java.io.tmpdir", fields.get(0));
            handler = setup.start(fields.subList(1, fields.size()));
        } catch (Exception | Error e) {
            server.reply(0, "ERR", utf8(message(e)));
            System.exit(1);
            return;
        }
        server.reply(0, "OK", new byte[0]);

        ExecutorService pool = Executors.newFixedThreadPool(Math.max(1, threads));
        try {
            for (;;) {
                Request request = server.read();
                if (request == null) break;
                pool.execute(() -> server.answer(handler, request));
            }
        } finally {
            pool.shutdown();
            try {
                pool.awaitTermination(1, TimeUnit.DAYS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    private void answer(Handler handler, Request request) {
        byte[] body;
        String status = "OK";
        try {
            body = handler.handle(request.fields());
        } catch (Exception | Error e) {
            status = "ERR";
            body = utf8(message(e));
        }
        try {
            reply(request.id, status, body);
        } catch (IOException e) {
            // The parent has gone; nothing is left to tell.
            System.exit(3);
        }
    }

    static String message(Throwable e) {
        String text = e.getMessage();
        if (text == null || text.isEmpty()) {
            StringWriter trace = new StringWriter();
            e.printStackTrace(new PrintWriter(trace));
            text = trace.toString();
        }
        return text;
    }

    static byte[] utf8(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    // The one field of a request that names a file.
    static String only(List<String> fields) {
        if (fields.size() != 1) throw new IllegalArgumentException("a request names one file");
        return fields.get(0);
    }

    private static final class Request {
        final long id;
        final byte[] body;

        Request(long id, byte[] body) {
            this.id = id;
            this.body = body;
        }

        // The fields, each "<length>\n" and that many bytes of UTF-8. Bytes that are
        // no UTF-8 are refused rather than replaced: a replaced name would be another file.
        List<String> fields() throws IOException {
            CharsetDecoder decoder = StandardCharsets.UTF_8.newDecoder()
                .onMalformedInput(CodingErrorAction.REPORT)
                .onUnmappableCharacter(CodingErrorAction.REPORT);
            List<String> fields = new ArrayList<>();
            int at = 0;
            while (at < body.length) {
                int length = 0;
                int digits = 0;
                for (; at < body.length && body[at] != '\n'; ++at) {
                    int c = body[at];
                    if (c < '0' || c > '9' || ++digits > 6) throw new IOException("malformed request field");
                    length = length * 10 + (c - '0');
                }
                if (digits == 0 || at == body.length || length > body.length - at - 1)
                    throw new IOException("malformed request field");
                ++at;
                try {
                    fields.add(decoder.decode(ByteBuffer.wrap(body, at, length)).toString());
                } catch (CharacterCodingException e) {
                    throw new IOException("a request field is not UTF-8");
                }
                at += length;
            }
            return fields;
        }
    }

    // Null at a clean end of input between requests.
    private Request read() throws IOException {
        long id = 0;
        int length = 0;
        int digits = 0;
        boolean inId = true;
        for (;;) {
            int c = in.read();
            if (c < 0) {
                if (digits == 0 && inId) return null;
                throw new EOFException();
            }
            if (inId && c == ' ' && digits > 0) {
                inId = false;
                digits = 0;
                continue;
            }
            if (!inId && c == '\n') break;
            if (c < '0' || c > '9' || ++digits > 18) throw new IOException("malformed request");
            if (inId) id = id * 10 + (c - '0');
            else length = length * 10 + (c - '0');
            if (!inId && (digits > 6 || length > MAX_REQUEST)) throw new IOException("malformed request");
        }
        if (digits == 0) throw new IOException("malformed request");
        byte[] bytes = in.readNBytes(length);
        if (bytes.length != length) throw new EOFException();
        return new Request(id, bytes);
    }

    private synchronized void reply(long id, String status, byte[] body) throws IOException {
        out.write((id + " " + status + " " + body.length + "\n").getBytes(StandardCharsets.US_ASCII));
        out.write(body);
        out.flush();
    }
}
