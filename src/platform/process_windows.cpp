#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/process_text.h"
#include "platform/win32.h"

namespace tervold::platform {
namespace {

// One argument as the child's CommandLineToArgvW (and the C runtime) will
// split it back: quoted when it holds white space or a quote, with a
// backslash doubled only where it precedes a quote or the closing quote.
void append_argument(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

// The program comes first and is split by other rules: up to the first white
// space, or between quotes with no escapes at all. A Windows path cannot hold
// a quote, so quoting it whole is always right.
std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& args) {
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const std::string& arg : args) {
    line += L' ';
    append_argument(line, win32::widen(arg));
  }
  return line;
}

// Copies of the handles a child is to get as its standard input, output and
// error, made inheritable; exactly these and no other handle reach the child.
class ChildHandles {
 public:
  ChildHandles(HANDLE in, HANDLE out, HANDLE err) {
    set(0, in);
    set(1, out);
    set(2, err);
  }

  HANDLE std_handle(int i) const { return handles_[i].get(); }
  const std::vector<HANDLE>& inherited() const { return list_; }

 private:
  void set(int i, HANDLE source) {
    if (source == nullptr || source == INVALID_HANDLE_VALUE) return;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      return;  // a handle we cannot pass on is one the child goes without
    }
    handles_[i] = win32::Handle(copy);
    list_.push_back(copy);
  }

  win32::Handle handles_[3];
  std::vector<HANDLE> list_;
};

// A started process; its handles close with the object.
struct Started {
  win32::Handle process;
  win32::Handle thread;
};

Result<Started> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ChildHandles& handles, DWORD extra_flags = 0) {
  std::wstring line = command_line(program, args);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  // Only a Unicode environment block of our own would need a flag, and the
  // child inherits ours unchanged.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | extra_flags;
  std::vector<unsigned char> attribute_storage;
  const bool inherit = !handles.inherited().empty();
  if (inherit) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return os_error();
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     const_cast<HANDLE*>(handles.inherited().data()),
                                     handles.inherited().size() * sizeof(HANDLE), nullptr,
                                     nullptr)) {
      Error e = os_error();
      ::DeleteProcThreadAttributeList(attributes);
      return e;
    }
    info.lpAttributeList = attributes;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = handles.std_handle(0);
    info.StartupInfo.hStdOutput = handles.std_handle(1);
    info.StartupInfo.hStdError = handles.std_handle(2);
    flags |= EXTENDED_STARTUPINFO_PRESENT;  // how the handle list reaches the call
  }

  PROCESS_INFORMATION pi{};
  const std::wstring application = program.wstring();
  BOOL ok = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, inherit, flags,
                             nullptr, nullptr, &info.StartupInfo, &pi);
  Error failure = ok ? Error{} : os_error();
  if (info.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!ok) return failure;
  return Started{win32::Handle(pi.hProcess), win32::Handle(pi.hThread)};
}

// A job object that ends every process in it when its last handle closes;
// none where the system cannot make one.
win32::Handle kill_on_close_job() {
  win32::Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return {};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return {};
  }
  return job;
}

HANDLE null_device(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  return ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

void end_process_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Not ExitProcess: that would run every library's detach code while other
  // threads (a Bootstrap run, the web view's) are still at work.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));  // only if termination was refused
}

std::uint64_t current_process_id() { return ::GetCurrentProcessId(); }

bool process_running(std::uint64_t id) {
  if (id == 0 || id > 0xFFFFFFFFu) return false;
  win32::Handle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
  // Another user's process may refuse even that little access: it is there.
  if (!process.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;
  // A handle to a process that has ended stays openable while anyone holds
  // one; it is signalled then.
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Windows has no signal for a pipe nobody reads: the write just fails.
void ignore_broken_pipes() {}

Result<void> spawn_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
  ChildHandles handles(::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                       ::GetStdHandle(STD_ERROR_HANDLE));
  auto started = start(program, args, handles);
  if (!started) return started.error();
  // Nothing waits for the child: its handles close here and it lives on.
  return {};
}

Result<void> run_and_wait(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          std::chrono::milliseconds time_limit) {
  win32::Handle in(null_device(false));
  win32::Handle out(null_device(true));
  if (!in.valid() || !out.valid()) return os_error();
  ChildHandles handles(in.get(), out.get(), out.get());
  // The program runs in a job with everything it starts, so that at the
  // limit all of it ends, and closing the job (at the latest when this
  // returns) ends what it left behind. It starts suspended, so that nothing
  // can start outside the job before it is in. Where a job cannot be had
  // (Windows before 8 inside another job), the program alone is ended.
  win32::Handle job = kill_on_close_job();
  auto started = start(program, args, handles, CREATE_SUSPENDED);
  if (!started) return started.error();
  if (job.valid() && !::AssignProcessToJobObject(job.get(), started->process.get())) job.reset();
  if (::ResumeThread(started->thread.get()) == static_cast<DWORD>(-1)) {
    Error failure = os_error();
    ::TerminateProcess(started->process.get(), 1);
    ::WaitForSingleObject(started->process.get(), INFINITE);
    return failure;
  }
  const auto ms = time_limit.count() < 0 ? 0 : time_limit.count();
  const DWORD wait = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
  switch (::WaitForSingleObject(started->process.get(), wait)) {
    case WAIT_OBJECT_0:
      return {};
    case WAIT_TIMEOUT:
      // Ended rather than asked to stop: a process that hangs may not listen,
      // and the caller is waiting for it.
      if (!job.valid() || !::TerminateJobObject(job.get(), 1)) {
        ::TerminateProcess(started->process.get(), 1);
      }
      ::WaitForSingleObject(started->process.get(), INFINITE);
      return stopped_at_time_limit(program, time_limit);
    default:
      return os_error();
  }
}

}  // namespace tervold::platform
