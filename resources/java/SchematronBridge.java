// Applies one XSLT stylesheet, compiled once with Saxon-HE, to XML files on request,
// several at a time.
//
// Usage: java -cp "saxon/*" SchematronBridge THREADS
//        java -cp "saxon/*" SchematronBridge --warm-up STYLESHEET XML  (one transform, then ends)
//
// Speaks the protocol of RequestServer. The set-up names the temporary folder and
// then the stylesheet; it is answered once the stylesheet has compiled, or with the
// compiler's messages. Each later request is one field, the path of an XML file; its reply
// is the result as the stylesheet's xsl:output serialises it. The bridge opens every
// file itself, so that no file name passes through the command line.

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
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
    public static void main(String[] args) throws Exception {
        if (args.length == 3 && args[0].equals("--warm-up")) {
            // Compiles and applies the stylesheet once and ends: the run that records
            // the classes for a class-data archive.
            transform(compile(args[1]), args[2]);
            System.exit(0);
        }
        RequestServer.serve(args, fields -> {
            if (fields.size() != 1) throw new IllegalArgumentException("set-up: the temporary folder and the stylesheet");
            XsltExecutable executable = compile(fields.get(0));
            return request -> transform(executable, RequestServer.only(request));
        });
    }

    private static XsltExecutable compile(String path) throws IOException {
        Processor processor = new Processor(false);
        List<String> messages = new ArrayList<>();
        File file = new File(path);
        try (InputStream in = new FileInputStream(file)) {
            XsltCompiler compiler = processor.newXsltCompiler();
            compiler.setErrorReporter(error -> {
                int line = error.getLocation() == null ? -1 : error.getLocation().getLineNumber();
                messages.add((line > 0 ? "line " + line + ": " : "") + error.getMessage());
            });
            // The file's own address lets the stylesheet find the files beside it.
            return compiler.compile(new StreamSource(in, file.toURI().toString()));
        } catch (SaxonApiException | RuntimeException e) {
            if (messages.isEmpty()) messages.add(String.valueOf(e.getMessage()));
            throw new IOException(String.join("; ", messages));
        }
    }

    private static byte[] transform(XsltExecutable executable, String path) throws SaxonApiException, IOException {
        Xslt30Transformer transformer = executable.load30();
        // Errors come back to the parent in the reply, not on the console.
        transformer.setErrorReporter(error -> {});
        ByteArrayOutputStream result = new ByteArrayOutputStream();
        // newSerializer on the transformer keeps the stylesheet's own output declaration.
        Serializer serializer = transformer.newSerializer(result);
        File file = new File(path);
        try (InputStream in = new FileInputStream(file)) {
            transformer.transform(new StreamSource(in, file.toURI().toString()), serializer);
        }
        return result.toByteArray();
    }
}
