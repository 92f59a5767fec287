// Applies one XSLT stylesheet, compiled once with Saxon-HE, to XML files on request.
//
// Usage: java -jar schematron-bridge.jar STYLESHEET
//
// The protocol runs over standard input and output as bytes, so that the parent
// never has to guess where a report ends:
//   request: "<n>\n" and n bytes, the UTF-8 path of an XML file
//   reply:   "OK <n>\n" and n bytes, the result as the stylesheet's xsl:output serialises it,
//            or "ERR <n>\n" and n bytes, a UTF-8 message
// The first reply comes unasked, right after start: "OK 0\n" once the stylesheet has
// compiled, or "ERR" with the compiler's messages, after which the bridge exits.
// End of input ends the bridge.

import java.io.BufferedInputStream;
import java.io.BufferedOutputStream;
import java.io.ByteArrayOutputStream;
import java.io.EOFException;
import java.io.File;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import javax.xml.transform.stream.StreamSource;
import net.sf.saxon.s9api.Processor;
import net.sf.saxon.s9api.SaxonApiException;
import net.sf.saxon.s9api.Serializer;
import net.sf.saxon.s9api.Xslt30Transformer;
import net.sf.saxon.s9api.XsltCompiler;
import net.sf.saxon.s9api.XsltExecutable;

public final class SchematronBridge {
    private static final int MAX_REQUEST = 1 << 16;

    public static void main(String[] args) throws IOException {
        // The protocol owns file descriptor 1; anything a library prints goes to stderr.
        OutputStream out = new BufferedOutputStream(new FileOutputStream(FileDescriptor.out));
        System.setOut(System.err);
        InputStream in = new BufferedInputStream(System.in);

        if (args.length != 1) {
            reply(out, "ERR", "usage: SchematronBridge STYLESHEET".getBytes(StandardCharsets.UTF_8));
            System.exit(2);
        }
        Processor processor = new Processor(false);
        XsltExecutable executable;
        List<String> messages = new ArrayList<>();
        try {
            XsltCompiler compiler = processor.newXsltCompiler();
            compiler.setErrorReporter(error -> {
                int line = error.getLocation() == null ? -1 : error.getLocation().getLineNumber();
                messages.add((line > 0 ? "line " + line + ": " : "") + error.getMessage());
            });
            executable = compiler.compile(new StreamSource(new File(args[0])));
        } catch (SaxonApiException | RuntimeException e) {
            if (messages.isEmpty()) messages.add(String.valueOf(e.getMessage()));
            reply(out, "ERR", String.join("; ", messages).getBytes(StandardCharsets.UTF_8));
            System.exit(1);
            return;
        }
        reply(out, "OK", new byte[0]);

        for (;;) {
            String path;
            try {
                path = readRequest(in);
            } catch (EOFException end) {
                return;
            }
            if (path == null) return;
            try {
                reply(out, "OK", transform(executable, path));
            } catch (SaxonApiException | RuntimeException e) {
                reply(out, "ERR", String.valueOf(e.getMessage()).getBytes(StandardCharsets.UTF_8));
            }
        }
    }

    private static byte[] transform(XsltExecutable executable, String path) throws SaxonApiException {
        Xslt30Transformer transformer = executable.load30();
        // Errors come back to the parent in the reply, not on the console.
        transformer.setErrorReporter(error -> {});
        ByteArrayOutputStream result = new ByteArrayOutputStream();
        // newSerializer on the transformer keeps the stylesheet's own output declaration.
        Serializer serializer = transformer.newSerializer(result);
        transformer.transform(new StreamSource(new File(path)), serializer);
        return result.toByteArray();
    }

    // Null at a clean end of input between requests.
    private static String readRequest(InputStream in) throws IOException {
        int length = 0;
        int digits = 0;
        for (;;) {
            int c = in.read();
            if (c < 0) {
                if (digits == 0) return null;
                throw new EOFException();
            }
            if (c == '\n') break;
            if (c < '0' || c > '9' || ++digits > 6) throw new IOException("malformed request");
            length = length * 10 + (c - '0');
        }
        if (digits == 0 || length > MAX_REQUEST) throw new IOException("malformed request");
        byte[] bytes = in.readNBytes(length);
        if (bytes.length != length) throw new EOFException();
        return new String(bytes, StandardCharsets.UTF_8);
    }

    private static void reply(OutputStream out, String status, byte[] body) throws IOException {
        out.write((status + " " + body.length + "\n").getBytes(StandardCharsets.US_ASCII));
        out.write(body);
        out.flush();
    }
}
