// veraPDF kept warm: validates PDF files on request, several at a time, with the
// same configuration and the same machine-readable report as the command line
// "--flavour 3b --format xml FILE" of the shipped veraPDF application.
//
// Usage: java -cp cli-1.30.4.jar:verapdf-worker.jar VeraPdfWorker THREADS
//        java -cp ... VeraPdfWorker --warm-up PDF...  (validates the files and ends)
//
// Speaks the protocol of RequestServer. The set-up names the temporary folder only;
// it is answered once veraPDF has loaded. Each later request is one field, the path
// of a PDF file; its reply is veraPDF's XML report on that one file.

import com.beust.jcommander.JCommander;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.util.List;
import org.verapdf.ReleaseDetails;
import org.verapdf.apps.Applications;
import org.verapdf.cli.commands.VeraCliArgParser;
import org.verapdf.gf.foundry.VeraGreenfieldFoundryProvider;
import org.verapdf.processor.BatchProcessingHandler;
import org.verapdf.processor.BatchProcessor;
import org.verapdf.processor.ProcessorConfig;
import org.verapdf.processor.ProcessorFactory;
import org.verapdf.processor.app.ConfigManager;
import org.verapdf.processor.app.VeraAppConfig;

public final class VeraPdfWorker {
    // The options of the command line whose report this worker gives.
    private static final String[] OPTIONS = {"--flavour", "3b", "--format", "xml"};

    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("--warm-up")) {
            // Loads and runs what a batch does, on the given files, and ends: the run
            // that records the classes for a class-data archive.
            RequestServer.Handler handler = start();
            for (int i = 1; i < args.length; ++i) handler.handle(List.of(args[i]));
            System.exit(0);
        }
        RequestServer.serve(args, fields -> {
            if (!fields.isEmpty()) throw new IllegalArgumentException("set-up: the temporary folder only");
            return start();
        });
    }

    private static RequestServer.Handler start() throws Exception {
        VeraGreenfieldFoundryProvider.initialise();
        // The report's build information names the application as the command line's does.
        ReleaseDetails.addDetailsFromResource("org/verapdf/release/apps.properties");
        // The configuration is made the way the command line makes it from its options.
        VeraCliArgParser parser = new VeraCliArgParser();
        new JCommander(parser).parse(OPTIONS);
        ConfigManager configManager = Applications.createAppConfigManager();
        VeraAppConfig appConfig = parser.appConfig(configManager.getApplicationConfig());
        ProcessorConfig processorConfig =
            parser.processorConfig(appConfig.getProcessType(), configManager.getPluginsCollectionConfig());
        return request -> validate(appConfig, processorConfig, RequestServer.only(request));
    }

    private static byte[] validate(VeraAppConfig appConfig, ProcessorConfig config, String path) throws Exception {
        File file = new File(path);
        if (!file.isFile()) throw new IOException("File " + path + " doesn't exist");
        ByteArrayOutputStream report = new ByteArrayOutputStream();
        try (BatchProcessor processor = ProcessorFactory.fileBatchProcessor(config)) {
            BatchProcessingHandler handler = ProcessorFactory.getHandler(appConfig.getFormat(), appConfig.isVerbose(),
                report, config.getValidatorConfig().isRecordPasses(), appConfig.getWikiPath());
            processor.process(List.of(file), handler);
        }
        return report.toByteArray();
    }
}
