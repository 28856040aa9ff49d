import java.nio.file.*;
import java.time.Instant;

/** Stands in for the Tervold Launcher: leaves a note that it was started. */
public class Launcher {
  public static void main(String[] args) throws Exception {
    String note = Instant.now() + " Tervold Launcher started on Java " + System.getProperty("java.version")
        + " from " + System.getProperty("java.home")
        + ", launcher.noJavaCheck=" + System.getProperty("launcher.noJavaCheck") + "\n";
    Files.writeString(Path.of("launcher-started.txt"), note,
        StandardOpenOption.CREATE, StandardOpenOption.APPEND);
  }
}
