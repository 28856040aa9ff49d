#pragma once

// What the Windows tests share: starting a Windows program with its output
// in files, changing the current user's settings in the registry for one
// test, and reading the records of the java.exe/javaw.exe stand-ins.

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tervold::testing {

struct ExeRun {
  int exit_status = -1;  // -1 when it had to be ended after the time limit
  std::string out, err;
  // The text of each message box the program showed (UTF-8, its lines in
  // the order Windows keeps the box's parts), one entry per box. run_exe
  // answers every box at once, so that none ever waits for a user.
  std::vector<std::string> boxes;
};

// Where a started program's standard handles lead.
enum class StdHandles {
  kFiles,  // input empty, output and error into files (ExeRun::out, ::err)
  kNone,   // none at all, as for a windowed program started from Explorer
};

// Starts program with args (each one argument, quoted by Windows' rules) in
// work_dir, with env set on top of this process's environment; waits for it
// (ending it after time_limit), reading and closing any message box it shows.
ExeRun run_exe(const std::filesystem::path& program, const std::vector<std::wstring>& args,
               const std::map<std::wstring, std::wstring>& env,
               const std::filesystem::path& work_dir, StdHandles handles = StdHandles::kFiles,
               std::chrono::milliseconds time_limit = std::chrono::seconds(120));

// One value under HKEY_CURRENT_USER, set for a test and put back as it was
// (or removed, when it was absent) when the object goes. The tests share
// Wine's prefix, so those that set a value run alone (RUN_SERIAL).
class UserSetting {
 public:
  UserSetting(std::wstring key, std::wstring name);
  ~UserSetting();
  UserSetting(const UserSetting&) = delete;
  UserSetting& operator=(const UserSetting&) = delete;

  void set_text(const std::wstring& value, bool expand = false);
  void set_number(unsigned long value);
  void set_binary(const std::string& bytes);
  void remove();

 private:
  void write(unsigned long type, const void* data, unsigned long size);

  std::wstring key_, name_;
  bool existed_ = false;
  unsigned long type_ = 0;
  std::vector<unsigned char> old_;
};

// Points the user's roaming application-data folder (the known folder the
// program asks for) at dir, which it creates, for as long as the object lives.
class AppDataFolder {
 public:
  explicit AppDataFolder(const std::filesystem::path& dir);

 private:
  UserSetting setting_;
};

// The records the stand-ins wrote into dir, oldest first; waits up to 20 s
// for at least count of them.
std::vector<nlohmann::json> stand_in_records(const std::filesystem::path& dir, size_t count);

// The stand-ins as a runtime's bin\java.exe and bin\javaw.exe.
void install_stand_ins(const std::filesystem::path& runtime_dir);

// A launcher JAR as small as one can be (its manifest only); the program
// checks that what it received reads as one.
const std::string& small_jar();

// Another JAR of the same kind, with different bytes: a newer launcher.
const std::string& newer_jar();

// A runtime ZIP as the vendor packs it, made on Windows (no Unix modes):
// top folder jre-25.0.1-full with bin\java.exe and bin\javaw.exe (the
// stand-ins), release and lib\modules.
std::string stand_in_runtime_zip();

// The port of a host URL compiled into this build when it is
// "http://127.0.0.1:PORT", or 0 when the host is elsewhere.
int loopback_port(const std::string& url);

// A Windows path as a stand-in wrote it (UTF-8 text), made comparable: a
// "\\?\" prefix dropped, short 8.3 names spelled long, "." and ".."
// resolved. The program hands Java the short spelling of a path that Java
// could not read otherwise.
std::filesystem::path recorded_path(const nlohmann::json& text);

// Waits (up to a minute) until no process holds the file at path so that it
// cannot be replaced or written: the stand-in launchers that held it, or ran
// from it, have ended.
bool wait_until_released(const std::filesystem::path& path);

// Entries of a record's "handles" that the process inherited: handles the
// system opens in every process are never inheritable.
std::vector<nlohmann::json> inherited_handles(const nlohmann::json& record);

}  // namespace tervold::testing
