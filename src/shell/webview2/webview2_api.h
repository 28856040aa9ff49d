#ifndef TERVOLD_SHELL_WEBVIEW2_WEBVIEW2_API_H_
#define TERVOLD_SHELL_WEBVIEW2_WEBVIEW2_API_H_

// Our own declarations of the Microsoft Edge WebView2 COM interfaces that the
// Windows window uses, and nothing more. The SDK's WebView2.h cannot be had on
// the machines that build this program, so these are written from the
// published facts: each interface's IID, the order of its methods and their
// signatures. They follow the WebView2 SDK 1.0.1210.39, the first stable SDK
// in which every interface below exists (ICoreWebView2Environment10 and
// ICoreWebView2ControllerOptions arrived in it). A released COM interface
// never changes, so the same layouts hold for every later SDK and for every
// runtime that implements them.
//
// Layout. Each interface is a struct holding only `lpVtbl`, a pointer to its
// table of methods, as COM lays out an object for a C caller. A table begins
// with the table of its base (member `base`), so the slot of a method is its
// offset in the table divided by the size of a pointer, and the static_asserts
// at the end pin every slot the window relies on, inherited ones included.
// Methods of an interface that the window never calls keep their slot as an
// UntypedMethod, named like the method, so that the slots after them stay
// right; the same goes for whole interfaces between a declared base and a
// declared descendant (ICoreWebView2Environment2 to 9, Settings2).
// Every method takes the interface pointer it was reached through as `self`;
// the three IUnknown methods take it as void*. The declarations serve both
// sides: the window calling into a runtime, and a stand-in runtime of our own
// (tests) that fills these tables with its functions.
//
// Finding a runtime. Two ways lead to an environment:
//  * The loader's export CreateCoreWebView2EnvironmentWithOptions
//    (WebView2Loader.dll of Microsoft's SDK), which finds the installed
//    runtime itself; a distributor may ship the DLL beside the program.
//  * Without a loader, the installed (Evergreen) runtime directly, as the
//    loader and well-known hosts reach it. Its version folder is the REG_SZ
//    value "EBWebView" of the EdgeUpdate client-state key of the runtime,
//    {F3017226-FE2A-4295-8BDF-00C3A9A7E4C5} (kEvergreenClientStateKey),
//    read through the 32-bit view of the registry (KEY_WOW64_32KEY), per
//    machine (HKEY_LOCAL_MACHINE) first, then per user
//    (HKEY_CURRENT_USER). The folder's last part is the runtime's version;
//    hosts accept 86.0.616.0 and later. Inside it,
//    EBWebView\x64\EmbeddedBrowserWebView.dll implements the interfaces below
//    and exports CreateWebViewEnvironmentWithOptionsInternal
//    (CreateWebViewEnvironmentWithOptionsInternalFn), which hosts call with
//    checkRunningInstance true, runtimeType 0 (an installed runtime), the
//    user data folder and no options; its completion handler receives an
//    object that is asked for ICoreWebView2Environment, as the loader does.
// Either is called on a thread that has initialised COM as a
// single-threaded apartment and runs a message loop; the DLL stays loaded
// for the life of the process.

#include <windows.h>

// IStream; needs windows.h before it.
#include <objidl.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tervold::shell::wv2 {

// ---- the loader and the runtime's entry point ----

// The loader's DLL, which a distributor may put beside the program.
inline constexpr wchar_t kLoaderDll[] = L"WebView2Loader.dll";
inline constexpr char kCreateEnvironmentExport[] = "CreateCoreWebView2EnvironmentWithOptions";

// The installed runtime: where its version folder is recorded, and what
// lies inside that folder.
inline constexpr wchar_t kEvergreenClientStateKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kEvergreenFolderValue[] = L"EBWebView";
inline constexpr wchar_t kRuntimeDllInFolder[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
inline constexpr char kRuntimeCreateExport[] = "CreateWebViewEnvironmentWithOptionsInternal";
// The oldest runtime that hosts reaching it this way accept.
inline constexpr int kMinimumRuntimeVersion[4] = {86, 0, 616, 0};
// runtimeType of the runtime's entry point: an installed runtime.
inline constexpr int kInstalledRuntimeType = 0;

// ---- plain types ----

// A registration of an event handler; hand it back to the matching remove_.
struct EventRegistrationToken {
  std::int64_t value;
};

struct COREWEBVIEW2_COLOR {
  BYTE A;  // 0: fully transparent
  BYTE R;
  BYTE G;
  BYTE B;
};

enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
};

// Which process of the web view failed. The browser process's exit closes
// the controller; a page's render process's exit leaves it without content.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
};

// The slot of a method that the window never calls. A stand-in runtime may
// leave it null or point it at a function of this type that fails.
using UntypedMethod = HRESULT(STDMETHODCALLTYPE*)(void* self);

// ---- IUnknown ----

struct UnknownVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(void* self, REFIID riid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(void* self);
  ULONG(STDMETHODCALLTYPE* Release)(void* self);
};

struct Unknown {
  static constexpr IID iid = {
      0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  const UnknownVtbl* lpVtbl;
};

// ---- the interfaces, declared first so that signatures can name them ----

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Controller2;
struct ICoreWebView2Controller3;
struct ICoreWebView2Controller4;
struct ICoreWebView2ControllerOptions;
struct ICoreWebView2Environment;
struct ICoreWebView2Environment10;
struct ICoreWebView2Settings;
struct ICoreWebView2Settings3;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2ProcessFailedEventArgs;
// Only ever passed as null: the window keeps the runtime's default options.
struct ICoreWebView2EnvironmentOptions;

// The loader's export and the runtime's (STDAPI: extern "C", __stdcall,
// undecorated on x64). Called on a thread that has initialised COM as a
// single-threaded apartment and runs a message loop; the handler, and every
// handler of the objects it leads to, runs on that thread.
using CreateCoreWebView2EnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);
using CreateWebViewEnvironmentWithOptionsInternalFn = HRESULT(STDAPICALLTYPE*)(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

// Strings a method returns through LPWSTR* belong to the caller, who frees
// them with CoTaskMemFree; interfaces returned through an out pointer carry a
// reference the caller releases.

// ---- ICoreWebView2Environment and ICoreWebView2Environment10 ----

struct ICoreWebView2EnvironmentVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
  (ICoreWebView2Environment* self, HWND parentWindow,
   ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
  (ICoreWebView2Environment* self, IStream* content, int statusCode, LPCWSTR reasonPhrase,
   LPCWSTR headers, ICoreWebView2WebResourceResponse** response);
  HRESULT(STDMETHODCALLTYPE* get_BrowserVersionString)
  (ICoreWebView2Environment* self, LPWSTR* versionInfo);
  UntypedMethod add_NewBrowserVersionAvailable;
  UntypedMethod remove_NewBrowserVersionAvailable;
};

struct ICoreWebView2Environment {
  static constexpr IID iid = {
      0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
  const ICoreWebView2EnvironmentVtbl* lpVtbl;
};

struct ICoreWebView2Environment10Vtbl {
  ICoreWebView2EnvironmentVtbl base;
  UntypedMethod CreateWebResourceRequest;                 // Environment2
  UntypedMethod CreateCoreWebView2CompositionController;  // Environment3
  UntypedMethod CreateCoreWebView2PointerInfo;
  UntypedMethod GetAutomationProviderForWindow;  // Environment4
  UntypedMethod add_BrowserProcessExited;        // Environment5
  UntypedMethod remove_BrowserProcessExited;
  UntypedMethod CreatePrintSettings;      // Environment6
  UntypedMethod get_UserDataFolder;       // Environment7
  UntypedMethod add_ProcessInfosChanged;  // Environment8
  UntypedMethod remove_ProcessInfosChanged;
  UntypedMethod GetProcessInfos;
  UntypedMethod CreateContextMenuItem;  // Environment9
  // The options start out with an empty profile name and private mode off.
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2ControllerOptions)
  (ICoreWebView2Environment10* self, ICoreWebView2ControllerOptions** options);
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2ControllerWithOptions)
  (ICoreWebView2Environment10* self, HWND parentWindow, ICoreWebView2ControllerOptions* options,
   ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  UntypedMethod CreateCoreWebView2CompositionControllerWithOptions;
};

struct ICoreWebView2Environment10 {
  static constexpr IID iid = {
      0xee0eb9df, 0x6f12, 0x46ce, {0xb5, 0x3f, 0x3f, 0x47, 0xb9, 0xc9, 0x28, 0xe0}};
  const ICoreWebView2Environment10Vtbl* lpVtbl;
};

// ---- ICoreWebView2ControllerOptions ----

// Private mode is a property of the controller: an InPrivate web view keeps
// no cookies, storage or cache past the controller.
struct ICoreWebView2ControllerOptionsVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* get_ProfileName)(ICoreWebView2ControllerOptions* self, LPWSTR* value);
  HRESULT(STDMETHODCALLTYPE* put_ProfileName)(ICoreWebView2ControllerOptions* self, LPCWSTR value);
  HRESULT(STDMETHODCALLTYPE* get_IsInPrivateModeEnabled)
  (ICoreWebView2ControllerOptions* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_IsInPrivateModeEnabled)
  (ICoreWebView2ControllerOptions* self, BOOL value);
};

struct ICoreWebView2ControllerOptions {
  static constexpr IID iid = {
      0x12aae616, 0x8ccb, 0x44ec, {0xbc, 0xb3, 0xeb, 0x18, 0x31, 0x88, 0x16, 0x35}};
  const ICoreWebView2ControllerOptionsVtbl* lpVtbl;
};

// ---- ICoreWebView2Controller, Controller2 and Controller4 ----

struct ICoreWebView2ControllerVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* get_IsVisible)(ICoreWebView2Controller* self, BOOL* isVisible);
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller* self, BOOL isVisible);
  HRESULT(STDMETHODCALLTYPE* get_Bounds)(ICoreWebView2Controller* self, RECT* bounds);
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller* self, RECT bounds);
  HRESULT(STDMETHODCALLTYPE* get_ZoomFactor)(ICoreWebView2Controller* self, double* zoomFactor);
  HRESULT(STDMETHODCALLTYPE* put_ZoomFactor)(ICoreWebView2Controller* self, double zoomFactor);
  UntypedMethod add_ZoomFactorChanged;
  UntypedMethod remove_ZoomFactorChanged;
  HRESULT(STDMETHODCALLTYPE* SetBoundsAndZoomFactor)
  (ICoreWebView2Controller* self, RECT bounds, double zoomFactor);
  HRESULT(STDMETHODCALLTYPE* MoveFocus)
  (ICoreWebView2Controller* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason);
  UntypedMethod add_MoveFocusRequested;
  UntypedMethod remove_MoveFocusRequested;
  UntypedMethod add_GotFocus;
  UntypedMethod remove_GotFocus;
  UntypedMethod add_LostFocus;
  UntypedMethod remove_LostFocus;
  UntypedMethod add_AcceleratorKeyPressed;
  UntypedMethod remove_AcceleratorKeyPressed;
  HRESULT(STDMETHODCALLTYPE* get_ParentWindow)(ICoreWebView2Controller* self, HWND* parentWindow);
  HRESULT(STDMETHODCALLTYPE* put_ParentWindow)(ICoreWebView2Controller* self, HWND parentWindow);
  // Tells the web view that its window moved, so that its pop-ups follow.
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(ICoreWebView2Controller* self);
  HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller* self);
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)
  (ICoreWebView2Controller* self, ICoreWebView2** coreWebView2);
};

struct ICoreWebView2Controller {
  static constexpr IID iid = {
      0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
  const ICoreWebView2ControllerVtbl* lpVtbl;
};

struct ICoreWebView2Controller2Vtbl {
  ICoreWebView2ControllerVtbl base;
  HRESULT(STDMETHODCALLTYPE* get_DefaultBackgroundColor)
  (ICoreWebView2Controller2* self, COREWEBVIEW2_COLOR* backgroundColor);
  // Only A = 0 (fully transparent) or A = 255 (opaque) is accepted.
  HRESULT(STDMETHODCALLTYPE* put_DefaultBackgroundColor)
  (ICoreWebView2Controller2* self, COREWEBVIEW2_COLOR backgroundColor);
};

struct ICoreWebView2Controller2 {
  static constexpr IID iid = {
      0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
  const ICoreWebView2Controller2Vtbl* lpVtbl;
};

// The rasterization scale is the monitor's scale (dpi / 96) times the
// user's text scale (Windows' Accessibility, Text size), which the runtime
// tracks while ShouldDetectMonitorScaleChanges is on (its default).
struct ICoreWebView2Controller3Vtbl {
  ICoreWebView2Controller2Vtbl base;
  HRESULT(STDMETHODCALLTYPE* get_RasterizationScale)(ICoreWebView2Controller3* self, double* scale);
  HRESULT(STDMETHODCALLTYPE* put_RasterizationScale)(ICoreWebView2Controller3* self, double scale);
  HRESULT(STDMETHODCALLTYPE* get_ShouldDetectMonitorScaleChanges)
  (ICoreWebView2Controller3* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_ShouldDetectMonitorScaleChanges)
  (ICoreWebView2Controller3* self, BOOL value);
  UntypedMethod add_RasterizationScaleChanged;
  UntypedMethod remove_RasterizationScaleChanged;
  UntypedMethod get_BoundsMode;
  UntypedMethod put_BoundsMode;
};

struct ICoreWebView2Controller3 {
  static constexpr IID iid = {
      0xf9614724, 0x5d2b, 0x41dc, {0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54, 0x3b}};
  const ICoreWebView2Controller3Vtbl* lpVtbl;
};

struct ICoreWebView2Controller4Vtbl {
  ICoreWebView2Controller3Vtbl base;
  HRESULT(STDMETHODCALLTYPE* get_AllowExternalDrop)(ICoreWebView2Controller4* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(ICoreWebView2Controller4* self, BOOL value);
};

struct ICoreWebView2Controller4 {
  static constexpr IID iid = {
      0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
  const ICoreWebView2Controller4Vtbl* lpVtbl;
};

// ---- ICoreWebView2 ----

struct ICoreWebView2Vtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* get_Settings)(ICoreWebView2* self, ICoreWebView2Settings** settings);
  HRESULT(STDMETHODCALLTYPE* get_Source)(ICoreWebView2* self, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2* self, LPCWSTR uri);
  HRESULT(STDMETHODCALLTYPE* NavigateToString)(ICoreWebView2* self, LPCWSTR htmlContent);
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)
  (ICoreWebView2* self, ICoreWebView2NavigationStartingEventHandler* eventHandler,
   EventRegistrationToken* token);
  HRESULT(STDMETHODCALLTYPE* remove_NavigationStarting)
  (ICoreWebView2* self, EventRegistrationToken token);
  UntypedMethod add_ContentLoading;
  UntypedMethod remove_ContentLoading;
  UntypedMethod add_SourceChanged;
  UntypedMethod remove_SourceChanged;
  UntypedMethod add_HistoryChanged;
  UntypedMethod remove_HistoryChanged;
  UntypedMethod add_NavigationCompleted;
  UntypedMethod remove_NavigationCompleted;
  UntypedMethod add_FrameNavigationStarting;
  UntypedMethod remove_FrameNavigationStarting;
  UntypedMethod add_FrameNavigationCompleted;
  UntypedMethod remove_FrameNavigationCompleted;
  UntypedMethod add_ScriptDialogOpening;
  UntypedMethod remove_ScriptDialogOpening;
  UntypedMethod add_PermissionRequested;
  UntypedMethod remove_PermissionRequested;
  HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)
  (ICoreWebView2* self, ICoreWebView2ProcessFailedEventHandler* eventHandler,
   EventRegistrationToken* token);
  HRESULT(STDMETHODCALLTYPE* remove_ProcessFailed)
  (ICoreWebView2* self, EventRegistrationToken token);
  // Runs javaScript in every new document before its own scripts.
  HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)
  (ICoreWebView2* self, LPCWSTR javaScript,
   ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler);
  HRESULT(STDMETHODCALLTYPE* RemoveScriptToExecuteOnDocumentCreated)
  (ICoreWebView2* self, LPCWSTR id);
  // The handler may be null when the result does not matter.
  HRESULT(STDMETHODCALLTYPE* ExecuteScript)
  (ICoreWebView2* self, LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler);
  UntypedMethod CapturePreview;
  UntypedMethod Reload;
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(ICoreWebView2* self, LPCWSTR webMessageAsJson);
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsString)
  (ICoreWebView2* self, LPCWSTR webMessageAsString);
  HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)
  (ICoreWebView2* self, ICoreWebView2WebMessageReceivedEventHandler* handler,
   EventRegistrationToken* token);
  HRESULT(STDMETHODCALLTYPE* remove_WebMessageReceived)
  (ICoreWebView2* self, EventRegistrationToken token);
  UntypedMethod CallDevToolsProtocolMethod;
  UntypedMethod get_BrowserProcessId;
  UntypedMethod get_CanGoBack;
  UntypedMethod get_CanGoForward;
  UntypedMethod GoBack;
  UntypedMethod GoForward;
  UntypedMethod GetDevToolsProtocolEventReceiver;
  HRESULT(STDMETHODCALLTYPE* Stop)(ICoreWebView2* self);
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)
  (ICoreWebView2* self, ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
   EventRegistrationToken* token);
  HRESULT(STDMETHODCALLTYPE* remove_NewWindowRequested)
  (ICoreWebView2* self, EventRegistrationToken token);
  UntypedMethod add_DocumentTitleChanged;
  UntypedMethod remove_DocumentTitleChanged;
  UntypedMethod get_DocumentTitle;
  UntypedMethod AddHostObjectToScript;
  UntypedMethod RemoveHostObjectFromScript;
  HRESULT(STDMETHODCALLTYPE* OpenDevToolsWindow)(ICoreWebView2* self);
  UntypedMethod add_ContainsFullScreenElementChanged;
  UntypedMethod remove_ContainsFullScreenElementChanged;
  UntypedMethod get_ContainsFullScreenElement;
  HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)
  (ICoreWebView2* self, ICoreWebView2WebResourceRequestedEventHandler* eventHandler,
   EventRegistrationToken* token);
  HRESULT(STDMETHODCALLTYPE* remove_WebResourceRequested)
  (ICoreWebView2* self, EventRegistrationToken token);
  // Only requests matching a filter (uri may use * wildcards) reach
  // WebResourceRequested.
  HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)
  (ICoreWebView2* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext);
  HRESULT(STDMETHODCALLTYPE* RemoveWebResourceRequestedFilter)
  (ICoreWebView2* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext);
  UntypedMethod add_WindowCloseRequested;
  UntypedMethod remove_WindowCloseRequested;
};

struct ICoreWebView2 {
  static constexpr IID iid = {
      0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
  const ICoreWebView2Vtbl* lpVtbl;
};

// ---- ICoreWebView2Settings and ICoreWebView2Settings3 ----

// A change made after NavigationStarting applies from the next top-level
// navigation on.
struct ICoreWebView2SettingsVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* get_IsScriptEnabled)(ICoreWebView2Settings* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_IsScriptEnabled)(ICoreWebView2Settings* self, BOOL value);
  HRESULT(STDMETHODCALLTYPE* get_IsWebMessageEnabled)(ICoreWebView2Settings* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_IsWebMessageEnabled)(ICoreWebView2Settings* self, BOOL value);
  HRESULT(STDMETHODCALLTYPE* get_AreDefaultScriptDialogsEnabled)
  (ICoreWebView2Settings* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultScriptDialogsEnabled)
  (ICoreWebView2Settings* self, BOOL value);
  HRESULT(STDMETHODCALLTYPE* get_IsStatusBarEnabled)(ICoreWebView2Settings* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(ICoreWebView2Settings* self, BOOL value);
  HRESULT(STDMETHODCALLTYPE* get_AreDevToolsEnabled)(ICoreWebView2Settings* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(ICoreWebView2Settings* self, BOOL value);
  HRESULT(STDMETHODCALLTYPE* get_AreDefaultContextMenusEnabled)
  (ICoreWebView2Settings* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)
  (ICoreWebView2Settings* self, BOOL value);
  HRESULT(STDMETHODCALLTYPE* get_AreHostObjectsAllowed)(ICoreWebView2Settings* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_AreHostObjectsAllowed)(ICoreWebView2Settings* self, BOOL value);
  // Off: Ctrl with plus, minus or the wheel no longer zooms.
  HRESULT(STDMETHODCALLTYPE* get_IsZoomControlEnabled)(ICoreWebView2Settings* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(ICoreWebView2Settings* self, BOOL value);
  HRESULT(STDMETHODCALLTYPE* get_IsBuiltInErrorPageEnabled)
  (ICoreWebView2Settings* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_IsBuiltInErrorPageEnabled)
  (ICoreWebView2Settings* self, BOOL value);
};

struct ICoreWebView2Settings {
  static constexpr IID iid = {
      0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  const ICoreWebView2SettingsVtbl* lpVtbl;
};

struct ICoreWebView2Settings3Vtbl {
  ICoreWebView2SettingsVtbl base;
  UntypedMethod get_UserAgent;  // Settings2
  UntypedMethod put_UserAgent;
  // Off: the browser's own keys (find, print, reload, zoom, developer tools,
  // ...) do nothing; editing and movement keys keep working.
  HRESULT(STDMETHODCALLTYPE* get_AreBrowserAcceleratorKeysEnabled)
  (ICoreWebView2Settings3* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)
  (ICoreWebView2Settings3* self, BOOL value);
};

struct ICoreWebView2Settings3 {
  static constexpr IID iid = {
      0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
  const ICoreWebView2Settings3Vtbl* lpVtbl;
};

// ---- event arguments, requests and responses ----

struct ICoreWebView2NavigationStartingEventArgsVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)
  (ICoreWebView2NavigationStartingEventArgs* self, BOOL* isUserInitiated);
  HRESULT(STDMETHODCALLTYPE* get_IsRedirected)
  (ICoreWebView2NavigationStartingEventArgs* self, BOOL* isRedirected);
  UntypedMethod get_RequestHeaders;
  HRESULT(STDMETHODCALLTYPE* get_Cancel)
  (ICoreWebView2NavigationStartingEventArgs* self, BOOL* cancel);
  HRESULT(STDMETHODCALLTYPE* put_Cancel)
  (ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel);
  HRESULT(STDMETHODCALLTYPE* get_NavigationId)
  (ICoreWebView2NavigationStartingEventArgs* self, UINT64* navigationId);
};

struct ICoreWebView2NavigationStartingEventArgs {
  static constexpr IID iid = {
      0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
  const ICoreWebView2NavigationStartingEventArgsVtbl* lpVtbl;
};

// Refusing a new window: put_Handled(TRUE) without a NewWindow; the page's
// window.open then gets a dummy window that never loads and closes at once.
struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* put_NewWindow)
  (ICoreWebView2NewWindowRequestedEventArgs* self, ICoreWebView2* newWindow);
  HRESULT(STDMETHODCALLTYPE* get_NewWindow)
  (ICoreWebView2NewWindowRequestedEventArgs* self, ICoreWebView2** newWindow);
  HRESULT(STDMETHODCALLTYPE* put_Handled)
  (ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled);
  HRESULT(STDMETHODCALLTYPE* get_Handled)
  (ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* handled);
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)
  (ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* isUserInitiated);
  UntypedMethod GetDeferral;
  UntypedMethod get_WindowFeatures;
};

struct ICoreWebView2NewWindowRequestedEventArgs {
  static constexpr IID iid = {
      0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
  const ICoreWebView2NewWindowRequestedEventArgsVtbl* lpVtbl;
};

// Answering a request: put_Response with a response from the environment's
// CreateWebResourceResponse before Invoke returns (no deferral is declared).
struct ICoreWebView2WebResourceRequestedEventArgsVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* get_Request)
  (ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceRequest** request);
  HRESULT(STDMETHODCALLTYPE* get_Response)
  (ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse** response);
  HRESULT(STDMETHODCALLTYPE* put_Response)
  (ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse* response);
  UntypedMethod GetDeferral;
  HRESULT(STDMETHODCALLTYPE* get_ResourceContext)
  (ICoreWebView2WebResourceRequestedEventArgs* self, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context);
};

struct ICoreWebView2WebResourceRequestedEventArgs {
  static constexpr IID iid = {
      0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
  const ICoreWebView2WebResourceRequestedEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2WebResourceRequestVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2WebResourceRequest* self, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* put_Uri)(ICoreWebView2WebResourceRequest* self, LPCWSTR uri);
  HRESULT(STDMETHODCALLTYPE* get_Method)(ICoreWebView2WebResourceRequest* self, LPWSTR* method);
  HRESULT(STDMETHODCALLTYPE* put_Method)(ICoreWebView2WebResourceRequest* self, LPCWSTR method);
  HRESULT(STDMETHODCALLTYPE* get_Content)(ICoreWebView2WebResourceRequest* self, IStream** content);
  HRESULT(STDMETHODCALLTYPE* put_Content)(ICoreWebView2WebResourceRequest* self, IStream* content);
  UntypedMethod get_Headers;
};

struct ICoreWebView2WebResourceRequest {
  static constexpr IID iid = {
      0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
  const ICoreWebView2WebResourceRequestVtbl* lpVtbl;
};

// The content type goes in the headers string given to
// CreateWebResourceResponse ("Content-Type: text/html", lines joined by
// "\r\n"); the content is read from the stream until it is exhausted.
struct ICoreWebView2WebResourceResponseVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* get_Content)
  (ICoreWebView2WebResourceResponse* self, IStream** content);
  HRESULT(STDMETHODCALLTYPE* put_Content)(ICoreWebView2WebResourceResponse* self, IStream* content);
  UntypedMethod get_Headers;
  HRESULT(STDMETHODCALLTYPE* get_StatusCode)
  (ICoreWebView2WebResourceResponse* self, int* statusCode);
  HRESULT(STDMETHODCALLTYPE* put_StatusCode)
  (ICoreWebView2WebResourceResponse* self, int statusCode);
  HRESULT(STDMETHODCALLTYPE* get_ReasonPhrase)
  (ICoreWebView2WebResourceResponse* self, LPWSTR* reasonPhrase);
  HRESULT(STDMETHODCALLTYPE* put_ReasonPhrase)
  (ICoreWebView2WebResourceResponse* self, LPCWSTR reasonPhrase);
};

struct ICoreWebView2WebResourceResponse {
  static constexpr IID iid = {
      0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
  const ICoreWebView2WebResourceResponseVtbl* lpVtbl;
};

// What the page's window.chrome.webview.postMessage sent, and from which
// document: get_Source is that document's URI, the origin to check.
struct ICoreWebView2WebMessageReceivedEventArgsVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* get_Source)
  (ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source);
  HRESULT(STDMETHODCALLTYPE* get_WebMessageAsJson)
  (ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* webMessageAsJson);
  // Fails with E_INVALIDARG when the message is not a string.
  HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)
  (ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* webMessageAsString);
};

struct ICoreWebView2WebMessageReceivedEventArgs {
  static constexpr IID iid = {
      0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
  const ICoreWebView2WebMessageReceivedEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2ProcessFailedEventArgsVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)
  (ICoreWebView2ProcessFailedEventArgs* self, COREWEBVIEW2_PROCESS_FAILED_KIND* kind);
};

struct ICoreWebView2ProcessFailedEventArgs {
  static constexpr IID iid = {
      0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
  const ICoreWebView2ProcessFailedEventArgsVtbl* lpVtbl;
};

// ---- handlers, implemented by the window ----

// Each handler is an IUnknown with one Invoke. The runtime holds a reference
// for as long as it may still call it; a completion handler is called once.
// Arguments passed to Invoke are borrowed for the call: AddRef what is kept.

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* Invoke)
  (ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* self, HRESULT errorCode,
   ICoreWebView2Environment* createdEnvironment);
};

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
  static constexpr IID iid = {
      0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  const ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl* lpVtbl;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* Invoke)
  (ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* self, HRESULT errorCode,
   ICoreWebView2Controller* createdController);
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler {
  static constexpr IID iid = {
      0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  const ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl* lpVtbl;
};

struct ICoreWebView2NavigationStartingEventHandlerVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* Invoke)
  (ICoreWebView2NavigationStartingEventHandler* self, ICoreWebView2* sender,
   ICoreWebView2NavigationStartingEventArgs* args);
};

struct ICoreWebView2NavigationStartingEventHandler {
  static constexpr IID iid = {
      0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
  const ICoreWebView2NavigationStartingEventHandlerVtbl* lpVtbl;
};

struct ICoreWebView2NewWindowRequestedEventHandlerVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* Invoke)
  (ICoreWebView2NewWindowRequestedEventHandler* self, ICoreWebView2* sender,
   ICoreWebView2NewWindowRequestedEventArgs* args);
};

struct ICoreWebView2NewWindowRequestedEventHandler {
  static constexpr IID iid = {
      0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
  const ICoreWebView2NewWindowRequestedEventHandlerVtbl* lpVtbl;
};

struct ICoreWebView2WebResourceRequestedEventHandlerVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* Invoke)
  (ICoreWebView2WebResourceRequestedEventHandler* self, ICoreWebView2* sender,
   ICoreWebView2WebResourceRequestedEventArgs* args);
};

struct ICoreWebView2WebResourceRequestedEventHandler {
  static constexpr IID iid = {
      0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
  const ICoreWebView2WebResourceRequestedEventHandlerVtbl* lpVtbl;
};

struct ICoreWebView2WebMessageReceivedEventHandlerVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* Invoke)
  (ICoreWebView2WebMessageReceivedEventHandler* self, ICoreWebView2* sender,
   ICoreWebView2WebMessageReceivedEventArgs* args);
};

struct ICoreWebView2WebMessageReceivedEventHandler {
  static constexpr IID iid = {
      0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  const ICoreWebView2WebMessageReceivedEventHandlerVtbl* lpVtbl;
};

// resultObjectAsJson is the script's value as JSON ("null" for undefined).
struct ICoreWebView2ExecuteScriptCompletedHandlerVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* Invoke)
  (ICoreWebView2ExecuteScriptCompletedHandler* self, HRESULT errorCode, LPCWSTR resultObjectAsJson);
};

struct ICoreWebView2ExecuteScriptCompletedHandler {
  static constexpr IID iid = {
      0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
  const ICoreWebView2ExecuteScriptCompletedHandlerVtbl* lpVtbl;
};

// id is what RemoveScriptToExecuteOnDocumentCreated takes.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandlerVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* Invoke)
  (ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* self, HRESULT errorCode,
   LPCWSTR id);
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler {
  static constexpr IID iid = {
      0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
  const ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandlerVtbl* lpVtbl;
};

struct ICoreWebView2ProcessFailedEventHandlerVtbl {
  UnknownVtbl base;
  HRESULT(STDMETHODCALLTYPE* Invoke)
  (ICoreWebView2ProcessFailedEventHandler* self, ICoreWebView2* sender,
   ICoreWebView2ProcessFailedEventArgs* args);
};

struct ICoreWebView2ProcessFailedEventHandler {
  static constexpr IID iid = {
      0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
  const ICoreWebView2ProcessFailedEventHandlerVtbl* lpVtbl;
};

// ---- thin helpers ----

// Every table begins, through its chain of `base` members, with the IUnknown
// table, so any interface pointer reaches AddRef, Release and QueryInterface.
template <class I>
const UnknownVtbl* unknown_vtbl(I* object) {
  return static_cast<const UnknownVtbl*>(static_cast<const void*>(object->lpVtbl));
}

template <class I>
ULONG add_ref(I* object) {
  return unknown_vtbl(object)->AddRef(object);
}

template <class I>
ULONG release(I* object) {
  return unknown_vtbl(object)->Release(object);
}

// Asks object for interface Wanted; *out holds a new reference on success and
// null otherwise.
template <class Wanted, class I>
HRESULT query(I* object, Wanted** out) {
  *out = nullptr;
  return unknown_vtbl(object)->QueryInterface(object, Wanted::iid, reinterpret_cast<void**>(out));
}

// Owns one reference to an interface; move-only.
template <class I>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(I* adopted) : object_(adopted) {}  // takes over a reference
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~ComRef() { reset(); }

  // A new reference to a borrowed pointer.
  static ComRef share(I* borrowed) {
    if (borrowed) add_ref(borrowed);
    return ComRef(borrowed);
  }

  I* get() const { return object_; }
  I* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For out parameters: drops what is held and returns where to write.
  I** put() {
    reset();
    return &object_;
  }
  // Gives the reference away, e.g. to an out parameter.
  I* detach() { return std::exchange(object_, nullptr); }
  void reset() {
    if (I* held = std::exchange(object_, nullptr)) release(held);
  }

 private:
  I* object_ = nullptr;
};

}  // namespace tervold::shell::wv2

// ---- the slots, checked against the published order ----

// The slot of member m of table T, counted from QueryInterface = 0.
#define TERVOLD_WV2_SLOT(T, m) (offsetof(T, m) / sizeof(void*))

namespace tervold::shell::wv2::slot_checks {

static_assert(sizeof(EventRegistrationToken) == 8);
static_assert(sizeof(COREWEBVIEW2_COLOR) == 4);
static_assert(offsetof(COREWEBVIEW2_COLOR, A) == 0 && offsetof(COREWEBVIEW2_COLOR, B) == 3);
static_assert(sizeof(COREWEBVIEW2_MOVE_FOCUS_REASON) == 4);
static_assert(sizeof(COREWEBVIEW2_WEB_RESOURCE_CONTEXT) == 4);
static_assert(sizeof(UntypedMethod) == sizeof(void*));

// An interface pointer is a pointer to its table pointer and nothing else.
static_assert(sizeof(ICoreWebView2) == sizeof(void*));
static_assert(offsetof(ICoreWebView2Controller4, lpVtbl) == 0);

static_assert(TERVOLD_WV2_SLOT(UnknownVtbl, QueryInterface) == 0);
static_assert(TERVOLD_WV2_SLOT(UnknownVtbl, AddRef) == 1);
static_assert(TERVOLD_WV2_SLOT(UnknownVtbl, Release) == 2);
static_assert(sizeof(UnknownVtbl) == 3 * sizeof(void*));

// ICoreWebView2Environment: 5 methods after IUnknown.
using Env = ICoreWebView2EnvironmentVtbl;
static_assert(TERVOLD_WV2_SLOT(Env, CreateCoreWebView2Controller) == 3);
static_assert(TERVOLD_WV2_SLOT(Env, CreateWebResourceResponse) == 4);
static_assert(TERVOLD_WV2_SLOT(Env, get_BrowserVersionString) == 5);
static_assert(TERVOLD_WV2_SLOT(Env, remove_NewBrowserVersionAvailable) == 7);
static_assert(sizeof(Env) == 8 * sizeof(void*));

// ICoreWebView2Environment10 after Environment9 ... Environment2 (1, 2, 1, 2,
// 1, 1, 3 and 1 methods) after Environment.
using Env10 = ICoreWebView2Environment10Vtbl;
static_assert(TERVOLD_WV2_SLOT(Env10, base.base.Release) == 2);
static_assert(TERVOLD_WV2_SLOT(Env10, base.CreateWebResourceResponse) == 4);
static_assert(TERVOLD_WV2_SLOT(Env10, CreateWebResourceRequest) == 8);
static_assert(TERVOLD_WV2_SLOT(Env10, CreateCoreWebView2PointerInfo) == 10);
static_assert(TERVOLD_WV2_SLOT(Env10, GetAutomationProviderForWindow) == 11);
static_assert(TERVOLD_WV2_SLOT(Env10, remove_BrowserProcessExited) == 13);
static_assert(TERVOLD_WV2_SLOT(Env10, CreatePrintSettings) == 14);
static_assert(TERVOLD_WV2_SLOT(Env10, get_UserDataFolder) == 15);
static_assert(TERVOLD_WV2_SLOT(Env10, GetProcessInfos) == 18);
static_assert(TERVOLD_WV2_SLOT(Env10, CreateContextMenuItem) == 19);
static_assert(TERVOLD_WV2_SLOT(Env10, CreateCoreWebView2ControllerOptions) == 20);
static_assert(TERVOLD_WV2_SLOT(Env10, CreateCoreWebView2ControllerWithOptions) == 21);
static_assert(TERVOLD_WV2_SLOT(Env10, CreateCoreWebView2CompositionControllerWithOptions) == 22);
static_assert(sizeof(Env10) == 23 * sizeof(void*));

using Options = ICoreWebView2ControllerOptionsVtbl;
static_assert(TERVOLD_WV2_SLOT(Options, get_ProfileName) == 3);
static_assert(TERVOLD_WV2_SLOT(Options, put_ProfileName) == 4);
static_assert(TERVOLD_WV2_SLOT(Options, get_IsInPrivateModeEnabled) == 5);
static_assert(TERVOLD_WV2_SLOT(Options, put_IsInPrivateModeEnabled) == 6);
static_assert(sizeof(Options) == 7 * sizeof(void*));

// ICoreWebView2Controller: 23 methods after IUnknown.
using Ctl = ICoreWebView2ControllerVtbl;
static_assert(TERVOLD_WV2_SLOT(Ctl, get_IsVisible) == 3);
static_assert(TERVOLD_WV2_SLOT(Ctl, put_IsVisible) == 4);
static_assert(TERVOLD_WV2_SLOT(Ctl, get_Bounds) == 5);
static_assert(TERVOLD_WV2_SLOT(Ctl, put_Bounds) == 6);
static_assert(TERVOLD_WV2_SLOT(Ctl, get_ZoomFactor) == 7);
static_assert(TERVOLD_WV2_SLOT(Ctl, put_ZoomFactor) == 8);
static_assert(TERVOLD_WV2_SLOT(Ctl, SetBoundsAndZoomFactor) == 11);
static_assert(TERVOLD_WV2_SLOT(Ctl, MoveFocus) == 12);
static_assert(TERVOLD_WV2_SLOT(Ctl, remove_AcceleratorKeyPressed) == 20);
static_assert(TERVOLD_WV2_SLOT(Ctl, get_ParentWindow) == 21);
static_assert(TERVOLD_WV2_SLOT(Ctl, put_ParentWindow) == 22);
static_assert(TERVOLD_WV2_SLOT(Ctl, NotifyParentWindowPositionChanged) == 23);
static_assert(TERVOLD_WV2_SLOT(Ctl, Close) == 24);
static_assert(TERVOLD_WV2_SLOT(Ctl, get_CoreWebView2) == 25);
static_assert(sizeof(Ctl) == 26 * sizeof(void*));

using Ctl2 = ICoreWebView2Controller2Vtbl;
static_assert(TERVOLD_WV2_SLOT(Ctl2, base.put_Bounds) == 6);
static_assert(TERVOLD_WV2_SLOT(Ctl2, base.get_CoreWebView2) == 25);
static_assert(TERVOLD_WV2_SLOT(Ctl2, get_DefaultBackgroundColor) == 26);
static_assert(TERVOLD_WV2_SLOT(Ctl2, put_DefaultBackgroundColor) == 27);
static_assert(sizeof(Ctl2) == 28 * sizeof(void*));

// ICoreWebView2Controller3: 8 methods after Controller2.
using Ctl3 = ICoreWebView2Controller3Vtbl;
static_assert(TERVOLD_WV2_SLOT(Ctl3, base.put_DefaultBackgroundColor) == 27);
static_assert(TERVOLD_WV2_SLOT(Ctl3, get_RasterizationScale) == 28);
static_assert(TERVOLD_WV2_SLOT(Ctl3, put_RasterizationScale) == 29);
static_assert(TERVOLD_WV2_SLOT(Ctl3, get_ShouldDetectMonitorScaleChanges) == 30);
static_assert(TERVOLD_WV2_SLOT(Ctl3, put_ShouldDetectMonitorScaleChanges) == 31);
static_assert(TERVOLD_WV2_SLOT(Ctl3, put_BoundsMode) == 35);
static_assert(sizeof(Ctl3) == 36 * sizeof(void*));

// ICoreWebView2Controller4 after Controller3.
using Ctl4 = ICoreWebView2Controller4Vtbl;
static_assert(TERVOLD_WV2_SLOT(Ctl4, base.base.base.base.AddRef) == 1);
static_assert(TERVOLD_WV2_SLOT(Ctl4, base.base.base.Close) == 24);
static_assert(TERVOLD_WV2_SLOT(Ctl4, base.base.put_DefaultBackgroundColor) == 27);
static_assert(TERVOLD_WV2_SLOT(Ctl4, base.get_RasterizationScale) == 28);
static_assert(TERVOLD_WV2_SLOT(Ctl4, base.put_BoundsMode) == 35);
static_assert(TERVOLD_WV2_SLOT(Ctl4, get_AllowExternalDrop) == 36);
static_assert(TERVOLD_WV2_SLOT(Ctl4, put_AllowExternalDrop) == 37);
static_assert(sizeof(Ctl4) == 38 * sizeof(void*));

// ICoreWebView2: 58 methods after IUnknown.
using View = ICoreWebView2Vtbl;
static_assert(TERVOLD_WV2_SLOT(View, get_Settings) == 3);
static_assert(TERVOLD_WV2_SLOT(View, get_Source) == 4);
static_assert(TERVOLD_WV2_SLOT(View, Navigate) == 5);
static_assert(TERVOLD_WV2_SLOT(View, NavigateToString) == 6);
static_assert(TERVOLD_WV2_SLOT(View, add_NavigationStarting) == 7);
static_assert(TERVOLD_WV2_SLOT(View, remove_NavigationStarting) == 8);
static_assert(TERVOLD_WV2_SLOT(View, add_NavigationCompleted) == 15);
static_assert(TERVOLD_WV2_SLOT(View, add_ProcessFailed) == 25);
static_assert(TERVOLD_WV2_SLOT(View, remove_ProcessFailed) == 26);
static_assert(TERVOLD_WV2_SLOT(View, AddScriptToExecuteOnDocumentCreated) == 27);
static_assert(TERVOLD_WV2_SLOT(View, RemoveScriptToExecuteOnDocumentCreated) == 28);
static_assert(TERVOLD_WV2_SLOT(View, ExecuteScript) == 29);
static_assert(TERVOLD_WV2_SLOT(View, Reload) == 31);
static_assert(TERVOLD_WV2_SLOT(View, PostWebMessageAsJson) == 32);
static_assert(TERVOLD_WV2_SLOT(View, PostWebMessageAsString) == 33);
static_assert(TERVOLD_WV2_SLOT(View, add_WebMessageReceived) == 34);
static_assert(TERVOLD_WV2_SLOT(View, remove_WebMessageReceived) == 35);
static_assert(TERVOLD_WV2_SLOT(View, GetDevToolsProtocolEventReceiver) == 42);
static_assert(TERVOLD_WV2_SLOT(View, Stop) == 43);
static_assert(TERVOLD_WV2_SLOT(View, add_NewWindowRequested) == 44);
static_assert(TERVOLD_WV2_SLOT(View, remove_NewWindowRequested) == 45);
static_assert(TERVOLD_WV2_SLOT(View, RemoveHostObjectFromScript) == 50);
static_assert(TERVOLD_WV2_SLOT(View, OpenDevToolsWindow) == 51);
static_assert(TERVOLD_WV2_SLOT(View, get_ContainsFullScreenElement) == 54);
static_assert(TERVOLD_WV2_SLOT(View, add_WebResourceRequested) == 55);
static_assert(TERVOLD_WV2_SLOT(View, remove_WebResourceRequested) == 56);
static_assert(TERVOLD_WV2_SLOT(View, AddWebResourceRequestedFilter) == 57);
static_assert(TERVOLD_WV2_SLOT(View, RemoveWebResourceRequestedFilter) == 58);
static_assert(TERVOLD_WV2_SLOT(View, remove_WindowCloseRequested) == 60);
static_assert(sizeof(View) == 61 * sizeof(void*));

// ICoreWebView2Settings: 18 methods after IUnknown.
using Set = ICoreWebView2SettingsVtbl;
static_assert(TERVOLD_WV2_SLOT(Set, get_IsScriptEnabled) == 3);
static_assert(TERVOLD_WV2_SLOT(Set, put_IsScriptEnabled) == 4);
static_assert(TERVOLD_WV2_SLOT(Set, put_IsWebMessageEnabled) == 6);
static_assert(TERVOLD_WV2_SLOT(Set, put_AreDefaultScriptDialogsEnabled) == 8);
static_assert(TERVOLD_WV2_SLOT(Set, put_IsStatusBarEnabled) == 10);
static_assert(TERVOLD_WV2_SLOT(Set, put_AreDevToolsEnabled) == 12);
static_assert(TERVOLD_WV2_SLOT(Set, put_AreDefaultContextMenusEnabled) == 14);
static_assert(TERVOLD_WV2_SLOT(Set, put_AreHostObjectsAllowed) == 16);
static_assert(TERVOLD_WV2_SLOT(Set, put_IsZoomControlEnabled) == 18);
static_assert(TERVOLD_WV2_SLOT(Set, get_IsBuiltInErrorPageEnabled) == 19);
static_assert(TERVOLD_WV2_SLOT(Set, put_IsBuiltInErrorPageEnabled) == 20);
static_assert(sizeof(Set) == 21 * sizeof(void*));

// ICoreWebView2Settings3 after Settings2 (2 methods) after Settings.
using Set3 = ICoreWebView2Settings3Vtbl;
static_assert(TERVOLD_WV2_SLOT(Set3, base.put_IsScriptEnabled) == 4);
static_assert(TERVOLD_WV2_SLOT(Set3, base.put_IsBuiltInErrorPageEnabled) == 20);
static_assert(TERVOLD_WV2_SLOT(Set3, get_UserAgent) == 21);
static_assert(TERVOLD_WV2_SLOT(Set3, put_UserAgent) == 22);
static_assert(TERVOLD_WV2_SLOT(Set3, get_AreBrowserAcceleratorKeysEnabled) == 23);
static_assert(TERVOLD_WV2_SLOT(Set3, put_AreBrowserAcceleratorKeysEnabled) == 24);
static_assert(sizeof(Set3) == 25 * sizeof(void*));

using NavArgs = ICoreWebView2NavigationStartingEventArgsVtbl;
static_assert(TERVOLD_WV2_SLOT(NavArgs, get_Uri) == 3);
static_assert(TERVOLD_WV2_SLOT(NavArgs, get_IsUserInitiated) == 4);
static_assert(TERVOLD_WV2_SLOT(NavArgs, get_IsRedirected) == 5);
static_assert(TERVOLD_WV2_SLOT(NavArgs, get_RequestHeaders) == 6);
static_assert(TERVOLD_WV2_SLOT(NavArgs, get_Cancel) == 7);
static_assert(TERVOLD_WV2_SLOT(NavArgs, put_Cancel) == 8);
static_assert(TERVOLD_WV2_SLOT(NavArgs, get_NavigationId) == 9);
static_assert(sizeof(NavArgs) == 10 * sizeof(void*));

using WinArgs = ICoreWebView2NewWindowRequestedEventArgsVtbl;
static_assert(TERVOLD_WV2_SLOT(WinArgs, get_Uri) == 3);
static_assert(TERVOLD_WV2_SLOT(WinArgs, put_NewWindow) == 4);
static_assert(TERVOLD_WV2_SLOT(WinArgs, get_NewWindow) == 5);
static_assert(TERVOLD_WV2_SLOT(WinArgs, put_Handled) == 6);
static_assert(TERVOLD_WV2_SLOT(WinArgs, get_Handled) == 7);
static_assert(TERVOLD_WV2_SLOT(WinArgs, get_IsUserInitiated) == 8);
static_assert(TERVOLD_WV2_SLOT(WinArgs, get_WindowFeatures) == 10);
static_assert(sizeof(WinArgs) == 11 * sizeof(void*));

using ResArgs = ICoreWebView2WebResourceRequestedEventArgsVtbl;
static_assert(TERVOLD_WV2_SLOT(ResArgs, get_Request) == 3);
static_assert(TERVOLD_WV2_SLOT(ResArgs, get_Response) == 4);
static_assert(TERVOLD_WV2_SLOT(ResArgs, put_Response) == 5);
static_assert(TERVOLD_WV2_SLOT(ResArgs, GetDeferral) == 6);
static_assert(TERVOLD_WV2_SLOT(ResArgs, get_ResourceContext) == 7);
static_assert(sizeof(ResArgs) == 8 * sizeof(void*));

using Req = ICoreWebView2WebResourceRequestVtbl;
static_assert(TERVOLD_WV2_SLOT(Req, get_Uri) == 3);
static_assert(TERVOLD_WV2_SLOT(Req, put_Uri) == 4);
static_assert(TERVOLD_WV2_SLOT(Req, get_Method) == 5);
static_assert(TERVOLD_WV2_SLOT(Req, put_Method) == 6);
static_assert(TERVOLD_WV2_SLOT(Req, get_Content) == 7);
static_assert(TERVOLD_WV2_SLOT(Req, put_Content) == 8);
static_assert(TERVOLD_WV2_SLOT(Req, get_Headers) == 9);
static_assert(sizeof(Req) == 10 * sizeof(void*));

using Res = ICoreWebView2WebResourceResponseVtbl;
static_assert(TERVOLD_WV2_SLOT(Res, get_Content) == 3);
static_assert(TERVOLD_WV2_SLOT(Res, put_Content) == 4);
static_assert(TERVOLD_WV2_SLOT(Res, get_Headers) == 5);
static_assert(TERVOLD_WV2_SLOT(Res, get_StatusCode) == 6);
static_assert(TERVOLD_WV2_SLOT(Res, put_StatusCode) == 7);
static_assert(TERVOLD_WV2_SLOT(Res, get_ReasonPhrase) == 8);
static_assert(TERVOLD_WV2_SLOT(Res, put_ReasonPhrase) == 9);
static_assert(sizeof(Res) == 10 * sizeof(void*));

using MsgArgs = ICoreWebView2WebMessageReceivedEventArgsVtbl;
static_assert(TERVOLD_WV2_SLOT(MsgArgs, get_Source) == 3);
static_assert(TERVOLD_WV2_SLOT(MsgArgs, get_WebMessageAsJson) == 4);
static_assert(TERVOLD_WV2_SLOT(MsgArgs, TryGetWebMessageAsString) == 5);
static_assert(sizeof(MsgArgs) == 6 * sizeof(void*));

using FailArgs = ICoreWebView2ProcessFailedEventArgsVtbl;
static_assert(TERVOLD_WV2_SLOT(FailArgs, get_ProcessFailedKind) == 3);
static_assert(sizeof(FailArgs) == 4 * sizeof(void*));
static_assert(sizeof(COREWEBVIEW2_PROCESS_FAILED_KIND) == 4);

// Every handler: IUnknown, then Invoke.
template <class HandlerVtbl>
constexpr bool invoke_is_slot_3 = TERVOLD_WV2_SLOT(HandlerVtbl, Invoke) == 3 &&
                                  sizeof(HandlerVtbl) == 4 * sizeof(void*);
static_assert(invoke_is_slot_3<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl>);
static_assert(invoke_is_slot_3<ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl>);
static_assert(invoke_is_slot_3<ICoreWebView2NavigationStartingEventHandlerVtbl>);
static_assert(invoke_is_slot_3<ICoreWebView2NewWindowRequestedEventHandlerVtbl>);
static_assert(invoke_is_slot_3<ICoreWebView2WebResourceRequestedEventHandlerVtbl>);
static_assert(invoke_is_slot_3<ICoreWebView2WebMessageReceivedEventHandlerVtbl>);
static_assert(invoke_is_slot_3<ICoreWebView2ExecuteScriptCompletedHandlerVtbl>);
static_assert(
    invoke_is_slot_3<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandlerVtbl>);
static_assert(invoke_is_slot_3<ICoreWebView2ProcessFailedEventHandlerVtbl>);

}  // namespace tervold::shell::wv2::slot_checks

#endif  // TERVOLD_SHELL_WEBVIEW2_WEBVIEW2_API_H_
