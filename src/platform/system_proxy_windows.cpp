#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/proxy_rules.h"
#include "platform/system_proxy.h"
#include "platform/win32.h"

namespace tervold::platform {
namespace {

using Ways = std::vector<std::string>;

// WinHTTP hands out strings the caller frees with GlobalFree.
struct GlobalText {
  LPWSTR text = nullptr;
  ~GlobalText() {
    if (text != nullptr) ::GlobalFree(text);
  }
  std::string utf8() const { return text != nullptr ? win32::narrow(text) : std::string(); }
};

struct IeConfig {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG raw{};
  ~IeConfig() {
    for (LPWSTR s : {raw.lpszAutoConfigUrl, raw.lpszProxy, raw.lpszProxyBypass}) {
      if (s != nullptr) ::GlobalFree(s);
    }
  }
};

struct Session {
  HINTERNET handle = nullptr;
  explicit Session(DWORD flags)
      : handle(::WinHttpOpen(L"Tervold Launcher", WINHTTP_ACCESS_TYPE_NO_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags)) {
    // WinHTTP's own bounds for fetching the script; the caller's limit still
    // bounds the whole lookup, discovery on the network included.
    const int ms = static_cast<int>(std::chrono::milliseconds(kProxyLookupLimit).count());
    if (handle != nullptr) ::WinHttpSetTimeouts(handle, ms, ms, ms, ms);
  }
  ~Session() {
    if (handle != nullptr) ::WinHttpCloseHandle(handle);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// What automatic configuration is asked to do: fetch the script at an
// address, or discover one on the network.
struct AutoConfig {
  std::wstring script_url;  // empty: discover
  std::wstring url;
  UrlHost target;

  WINHTTP_AUTOPROXY_OPTIONS options() const {
    WINHTTP_AUTOPROXY_OPTIONS o{};
    if (!script_url.empty()) {
      o.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      o.lpszAutoConfigUrl = script_url.c_str();
    } else {
      o.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      o.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    o.fAutoLogonIfChallenged = TRUE;
    return o;
  }
};

std::string entry_way(const WINHTTP_PROXY_RESULT_ENTRY& entry) {
  if (!entry.fProxy || entry.pwszProxy == nullptr) return std::string();
  const char* scheme = "http";
  if (entry.ProxyScheme == INTERNET_SCHEME_HTTPS) scheme = "https";
  if (entry.ProxyScheme == INTERNET_SCHEME_SOCKS) scheme = "socks4";
  return std::string(scheme) + "://" + win32::narrow(entry.pwszProxy) + ":" +
         std::to_string(entry.ProxyPort);
}

// The script's whole list of ways (Windows 8 and later): every proxy it
// names and a DIRECT among them, which the older call leaves out. Nothing
// where the system has no resolver (Wine has none) or the script says
// nothing.
std::optional<Ways> resolver_ways(const AutoConfig& config) {
  Session session(WINHTTP_FLAG_ASYNC);
  if (session.handle == nullptr) return std::nullopt;
  HINTERNET resolver = nullptr;
  if (::WinHttpCreateProxyResolver(session.handle, &resolver) != ERROR_SUCCESS) return std::nullopt;
  struct Outcome {
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::optional<Ways> ways;
    ~Outcome() {
      if (done != nullptr) ::CloseHandle(done);
    }
  } outcome;
  if (outcome.done == nullptr) {
    ::WinHttpCloseHandle(resolver);
    return std::nullopt;
  }
  const auto callback = [](HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    auto* o = reinterpret_cast<Outcome*>(context);
    if (status == WINHTTP_CALLBACK_STATUS_GETPROXYFORURL_COMPLETE) {
      WINHTTP_PROXY_RESULT result{};
      if (::WinHttpGetProxyResult(handle, &result) == ERROR_SUCCESS) {
        Ways ways;
        for (DWORD i = 0; i < result.cEntries; ++i) ways.push_back(entry_way(result.pEntries[i]));
        if (!ways.empty()) o->ways = std::move(ways);
        ::WinHttpFreeProxyResult(&result);
      }
    }
    ::SetEvent(o->done);
  };
  WINHTTP_STATUS_CALLBACK previous = ::WinHttpSetStatusCallback(
      resolver, callback,
      WINHTTP_CALLBACK_FLAG_REQUEST_ERROR | WINHTTP_CALLBACK_FLAG_GETPROXYFORURL_COMPLETE, 0);
  WINHTTP_AUTOPROXY_OPTIONS options = config.options();
  if (previous == WINHTTP_INVALID_STATUS_CALLBACK ||
      ::WinHttpGetProxyForUrlEx(resolver, config.url.c_str(), &options,
                                reinterpret_cast<DWORD_PTR>(&outcome)) != ERROR_IO_PENDING) {
    ::WinHttpCloseHandle(resolver);
    return std::nullopt;
  }
  // This thread is the lookup's own: the caller stops waiting for it at the
  // limit, so waiting here without one costs nobody.
  ::WaitForSingleObject(outcome.done, INFINITE);
  ::WinHttpCloseHandle(resolver);
  return std::move(outcome.ways);
}

// The same through the older call, which gives the proxies only.
std::optional<Ways> plain_ways(const AutoConfig& config) {
  Session session(0);
  if (session.handle == nullptr) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS options = config.options();
  WINHTTP_PROXY_INFO info{};
  if (!::WinHttpGetProxyForUrl(session.handle, config.url.c_str(), &options, &info)) {
    return std::nullopt;
  }
  GlobalText proxy{info.lpszProxy};
  GlobalText bypass{info.lpszProxyBypass};
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY || proxy.text == nullptr) {
    return Ways{std::string()};
  }
  Ways ways = proxies_from_script_answer(proxy.utf8());
  if (ways.empty()) return std::nullopt;
  return ways;
}

std::optional<Ways> script_ways(const AutoConfig& config) {
  std::optional<Ways> ways = resolver_ways(config);
  if (!ways) ways = plain_ways(config);
  return ways;
}

// Runs the automatic configuration on a thread of its own and waits for it
// at most kProxyLookupLimit. A script that has not answered by then is left
// to finish on its own thread, unheard.
std::optional<Ways> automatic_ways(AutoConfig config) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<Ways> ways;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, config = std::move(config)] {
      std::optional<Ways> ways = script_ways(config);
      std::lock_guard lock(shared->mutex);
      shared->ways = std::move(ways);
      shared->done = true;
      shared->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to be had: as a script that cannot run
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->changed.wait_for(lock, kProxyLookupLimit, [&] { return shared->done; })) {
    return std::nullopt;
  }
  return std::move(shared->ways);
}

std::optional<Ways> lookup(const std::string& url, const UrlHost& target) {
  IeConfig ie;
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&ie.raw)) return std::nullopt;
  if (ie.raw.fAutoDetect || ie.raw.lpszAutoConfigUrl != nullptr) {
    AutoConfig config{ie.raw.lpszAutoConfigUrl != nullptr ? ie.raw.lpszAutoConfigUrl : L"",
                      win32::widen(url), target};
    if (auto ways = automatic_ways(std::move(config))) {
      // The script's own bypass list has no say over a direct way it named.
      return ways;
    }
    // A script that cannot be fetched or run in time leaves the fixed
    // settings.
  }
  if (ie.raw.lpszProxy == nullptr) return std::nullopt;
  const std::string bypass =
      ie.raw.lpszProxyBypass != nullptr ? win32::narrow(ie.raw.lpszProxyBypass) : std::string();
  if (bypasses_proxy(bypass, target.host)) return Ways{std::string()};
  if (auto proxy = proxy_from_list(win32::narrow(ie.raw.lpszProxy), target.scheme)) {
    return Ways{*proxy};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Ways> system_proxies_for(const std::string& url) {
  const std::optional<UrlHost> target = url_host(url);
  if (!target) return std::nullopt;
  // One lookup per scheme and host for the process: requests to a host
  // after the first (a redirect, the next start's revalidation in the same
  // process) never wait for a script again. Concurrent first lookups of one
  // host may both run; they agree.
  static std::mutex mutex;
  static std::map<std::string, std::optional<Ways>> answers;
  const std::string key = target->scheme + "://" + target->host;
  {
    std::lock_guard lock(mutex);
    if (auto it = answers.find(key); it != answers.end()) return it->second;
  }
  std::optional<Ways> ways = lookup(url, *target);
  std::lock_guard lock(mutex);
  return answers.emplace(key, std::move(ways)).first->second;
}

}  // namespace tervold::platform
