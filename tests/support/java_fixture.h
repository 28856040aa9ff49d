#pragma once

#include <filesystem>
#include <string>

namespace tervold::testing {

// Environment variables through which the fixtures report what they saw;
// children inherit them from the test process.
inline constexpr const char* kJavaArgsRecordEnv = "TERVOLD_TEST_JAVA_ARGS";
inline constexpr const char* kLauncherRecordEnv = "TERVOLD_TEST_LAUNCHER_RECORD";

// A launcher JAR built with the machine's javac and jar: it writes
// "noJavaCheck=<property>", "args=<count>" and "jar=<its own path>", one per
// line, to the file named by kLauncherRecordEnv. Built once per process; the
// returned file is shared, copy it.
const std::filesystem::path& recording_launcher_jar();

// Makes runtime_dir/bin/java: a script that writes its arguments, one per
// line, to the file named by kJavaArgsRecordEnv (when set) and then runs the
// machine's real java with them.
void make_recording_runtime(const std::filesystem::path& runtime_dir);

// Waits up to 20 s for a file that a child writes by rename; empty if none.
std::string wait_for_file(const std::filesystem::path& path);

}  // namespace tervold::testing
