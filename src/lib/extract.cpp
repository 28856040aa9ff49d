#include "lib/extract.h"

namespace tervold {

Result<void> extract_runtime_archive(const std::filesystem::path& archive,
                                     const std::filesystem::path& runtime_dir,
                                     std::string_view package_type, const EventSink& sink) {
  // Only these exact six bytes mean tar.gz; "zip", "TAR.GZ", "tgz" and "" all
  // take the ZIP path.
  if (package_type == "tar.gz") {
    return extract_tar_gz(archive, runtime_dir,
                          [&sink](std::uint64_t processed, std::uint64_t total) {
                            emit_extract_progress(sink, ExtractProgress{processed, total});
                          });
  }
  return extract_zip(archive, runtime_dir, sink);
}

}  // namespace tervold
