#include "platform/windows/browser_host.h"

#include <docobj.h>
#include <exdisp.h>
#include <exdispid.h>
#include <mshtmhst.h>
#include <ocidl.h>
#include <ole2.h>
#include <oleidl.h>
#include <shobjidl.h>

#include <string>

#include "platform/windows/wide.h"

namespace tessaro::platform {

namespace {

// The group of the commands the page's document sends its host (mshtmhst.h's
// CGID_DocHostCommandHandler), spelt out so no import library has to provide it.
constexpr GUID kDocHostCommands = {
    0xf38bc242, 0xb950, 0x11d1, {0x89, 0x18, 0x00, 0xc0, 0x4f, 0xc2, 0xc8, 0x36}};

// IDocHostUIHandler's (mshtmhst.h), spelt out for the same reason.
constexpr GUID kDocHostUIHandler = {
    0xbd3f23c0, 0xd43e, 0x11cf, {0x89, 0x3b, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x1a}};

// The container side of in-place activation. One object answers as client site, in-place
// site and frame: the control asks the site for the frame, and the pane is both the site's
// window and the frame's (the control has no menus or toolbars to merge). As the host's
// command target it keeps the page's script errors to itself; every other dialog of the
// page (alert, confirm, prompt, a certificate question) is the control's to show.
class Site final : public IOleClientSite,
                   public IOleInPlaceSite,
                   public IOleInPlaceFrame,
                   public IOleCommandTarget,
                   public IDocHostUIHandler {
 public:
  explicit Site(HWND pane) : pane_(pane) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame)) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    } else if (IsEqualIID(iid, IID_IOleCommandTarget)) {
      *out = static_cast<IOleCommandTarget*>(this);
    } else if (IsEqualIID(iid, kDocHostUIHandler)) {
      *out = static_cast<IDocHostUIHandler*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (of both the site and the frame)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
    if (out == nullptr) return E_POINTER;
    *out = pane_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT position, LPRECT clip,
                                             LPOLEINPLACEFRAMEINFO info) override {
    if (frame == nullptr || doc == nullptr || position == nullptr || clip == nullptr ||
        info == nullptr)
      return E_POINTER;
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *doc = nullptr;
    GetClientRect(pane_, position);
    *clip = *position;
    info->cb = sizeof(OLEINPLACEFRAMEINFO);
    info->fMDIApp = FALSE;
    info->hwndFrame = GetAncestor(pane_, GA_ROOT);
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
    return INPLACE_E_NOTOOLSPACE;
  }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override {
    return S_OK;
  }

  // IOleInPlaceFrame
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  // Of the frame and of the document's host alike.
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDocHostUIHandler: the page at the window's scale; everything else as the control does
  // it without a host's say (its menus, its keys, its drops, which the control refuses).
  HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
    if (info == nullptr) return E_POINTER;
    if (info->cbSize < sizeof(DOCHOSTUIINFO)) return E_INVALIDARG;
    // The window is per-monitor aware: the page is drawn at the screen's scale, not at
    // 100 % inside a window drawn at 150 %. The form controls keep the system's theme.
    info->dwFlags = DOCHOSTUIFLAG_DPI_AWARE | DOCHOSTUIFLAG_THEME;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    info->pchHostCss = nullptr;
    info->pchHostNS = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                   IOleInPlaceFrame*, IOleInPlaceUIWindow*) override {
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override {
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
    if (key != nullptr) *key = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
    if (out != nullptr) *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
    if (out != nullptr) *out = nullptr;
    return S_FALSE;
  }

  // IOleCommandTarget
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands,
                                        OLECMDTEXT*) override {
    if (commands == nullptr) return E_POINTER;
    if (group == nullptr || !IsEqualGUID(*group, kDocHostCommands)) return OLECMDERR_E_UNKNOWNGROUP;
    for (ULONG i = 0; i < count; ++i)
      commands[i].cmdf =
          commands[i].cmdID == OLECMDID_SHOWSCRIPTERROR ? OLECMDF_SUPPORTED | OLECMDF_ENABLED : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD, VARIANT*,
                                 VARIANT* out) override {
    if (group == nullptr || !IsEqualGUID(*group, kDocHostCommands)) return OLECMDERR_E_UNKNOWNGROUP;
    // A script error: no dialog, and the page's scripts go on running.
    if (command == OLECMDID_SHOWSCRIPTERROR) {
      if (out != nullptr) {
        VariantClear(out);
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_TRUE;
      }
      return S_OK;
    }
    // Anything else (the page's own message boxes among it) the control handles itself.
    return OLECMDERR_E_NOTSUPPORTED;
  }

 private:
  ~Site() = default;
  HWND pane_;
  ULONG references_ = 1;
};

}  // namespace

bool OpensNewWindow(unsigned long flags) {
  const auto has = [flags](NWMF bit) { return (flags & static_cast<unsigned long>(bit)) != 0; };
  // "Open in new window" from the page's menu or a shift-click, or a pop-up the user let
  // through after the control held it back.
  if (has(NWMF_USERREQUESTED) || has(NWMF_USERALLOWED)) return true;
  // A plain click on a link to a new window, or a window.open its click handler runs: the
  // first window of that click. A second one of the same click, one opened while the page
  // goes away, and one the page opens on its own (on load, on a timer) are the pop-ups a
  // browser holds back.
  return has(NWMF_USERINITED) && has(NWMF_FIRST) && !has(NWMF_UNLOADING);
}

namespace {

// The control's events. A window the user asked for (a click on a link to a new window, a
// window.open run by that click; OpensNewWindow) is opened in this control instead: a separate browser
// would keep its cookies apart from WinInet's store of this process, and a login made there
// would not reach the exchange requests. A window the page opens on its own (an
// advertisement on load or on a timer) is refused: it would take the login page's place.
// A page opened so often ends with window.close(), which would close the control itself
// for the rest of the session: the control stays, and goes back to the page that opened
// the other.
class Events final : public IDispatch {
 public:
  explicit Events(IWebBrowser2* browser) : browser_(browser) {}
  // The control is released before its events are: the events hold no reference to it.
  void Forget() { browser_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    if (params == nullptr || browser_ == nullptr) return S_OK;
    // The arguments come last first.
    if (id == DISPID_NEWWINDOW3 && params->cArgs >= 5) {
      // NewWindow3(ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl)
      VARIANT& cancel = params->rgvarg[3];
      const VARIANT& flags = params->rgvarg[2];
      const VARIANT& url = params->rgvarg[0];
      if (cancel.vt != (VT_BYREF | VT_BOOL)) return S_OK;
      *cancel.pboolVal = VARIANT_TRUE;
      const ULONG asked = flags.vt == VT_UI4 || flags.vt == VT_I4 ? flags.ulVal : 0;
      if (!OpensNewWindow(asked) || url.vt != VT_BSTR) return S_OK;
      VARIANT empty;
      VariantInit(&empty);
      browser_->Navigate(url.bstrVal, &empty, &empty, &empty, &empty);
    } else if (id == DISPID_WINDOWCLOSING && params->cArgs >= 2) {
      // WindowClosing(IsChildWindow, Cancel): the window is the program's, never the page's
      // to close. Without a page to go back to, the page stays as it is.
      VARIANT& cancel = params->rgvarg[0];
      if (cancel.vt != (VT_BYREF | VT_BOOL)) return S_OK;
      *cancel.pboolVal = VARIANT_TRUE;
      browser_->GoBack();
    }
    return S_OK;
  }

 private:
  ~Events() = default;
  IWebBrowser2* browser_;
  ULONG references_ = 1;
};

template <typename T>
void ReleaseAndClear(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

}  // namespace

struct BrowserHost::Parts {
  Site* site = nullptr;
  Events* events = nullptr;
  IConnectionPoint* eventSource = nullptr;
  DWORD eventCookie = 0;
  IOleObject* object = nullptr;
  IWebBrowser2* browser = nullptr;
  IOleInPlaceActiveObject* active = nullptr;
  HWND pane = nullptr;

  ~Parts() {
    if (eventSource != nullptr) eventSource->Unadvise(eventCookie);
    ReleaseAndClear(eventSource);
    if (events != nullptr) events->Forget();
    ReleaseAndClear(events);
    ReleaseAndClear(active);
    ReleaseAndClear(browser);
    if (object != nullptr) {
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
      OleSetContainedObject(object, FALSE);
    }
    ReleaseAndClear(object);
    ReleaseAndClear(site);
  }
};

std::unique_ptr<BrowserHost> BrowserHost::Create(HWND pane, std::string_view startUrl) {
  auto parts = std::make_unique<Parts>();
  parts->pane = pane;
  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                              reinterpret_cast<void**>(&parts->object))) ||
      parts->object == nullptr)
    return nullptr;
  parts->site = new Site(pane);
  if (FAILED(parts->object->SetClientSite(parts->site))) return nullptr;
  OleSetContainedObject(parts->object, TRUE);
  RECT area;
  GetClientRect(pane, &area);
  if (FAILED(parts->object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, parts->site, 0, pane, &area)))
    return nullptr;
  if (FAILED(parts->object->QueryInterface(IID_IWebBrowser2,
                                           reinterpret_cast<void**>(&parts->browser))) ||
      parts->browser == nullptr)
    return nullptr;
  parts->object->QueryInterface(IID_IOleInPlaceActiveObject,
                                reinterpret_cast<void**>(&parts->active));
  // Script errors stay quiet through the site's command target; the control itself stays
  // talkative, so the page's alert, confirm and prompt reach the user. A file dropped on
  // the window (a code list, say) must not replace the login page.
  parts->browser->put_Silent(VARIANT_FALSE);
  parts->browser->put_RegisterAsDropTarget(VARIANT_FALSE);
  // New windows of the page open here (without the events they open elsewhere, which is
  // still a working browser: no reason to give up the control).
  IConnectionPointContainer* sources = nullptr;
  if (SUCCEEDED(parts->browser->QueryInterface(IID_IConnectionPointContainer,
                                               reinterpret_cast<void**>(&sources))) &&
      sources != nullptr) {
    if (SUCCEEDED(sources->FindConnectionPoint(DIID_DWebBrowserEvents2, &parts->eventSource)) &&
        parts->eventSource != nullptr) {
      parts->events = static_cast<Events*>(NewBrowserEvents(parts->browser));
      if (FAILED(parts->eventSource->Advise(parts->events, &parts->eventCookie)))
        ReleaseAndClear(parts->eventSource);
    }
    sources->Release();
  }
  BSTR url = SysAllocString(Utf8ToWide(startUrl).c_str());
  VARIANT empty;
  VariantInit(&empty);
  const HRESULT opened = parts->browser->Navigate(url, &empty, &empty, &empty, &empty);
  SysFreeString(url);
  if (FAILED(opened)) return nullptr;
  return std::unique_ptr<BrowserHost>(new BrowserHost(std::move(parts)));
}

BrowserHost::BrowserHost(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

BrowserHost::~BrowserHost() = default;

bool BrowserHost::TranslateAccelerator(MSG* msg) {
  if (parts_->active == nullptr || msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST)
    return false;
  // Only keys typed into the page: the button and the label keep theirs.
  if (msg->hwnd != parts_->pane && !IsChild(parts_->pane, msg->hwnd)) return false;
  return parts_->active->TranslateAccelerator(msg) == S_OK;
}

void BrowserHost::Focus() {
  RECT area;
  GetClientRect(parts_->pane, &area);
  // UI activation puts the focus into the document, where the user was typing.
  if (parts_->object == nullptr ||
      FAILED(parts_->object->DoVerb(OLEIVERB_UIACTIVATE, nullptr, parts_->site, 0, parts_->pane,
                                    &area)))
    SetFocus(parts_->pane);
}

void BrowserHost::Fit() {
  if (parts_->object == nullptr) return;
  IOleInPlaceObject* inPlace = nullptr;
  if (FAILED(parts_->object->QueryInterface(IID_IOleInPlaceObject,
                                            reinterpret_cast<void**>(&inPlace))) ||
      inPlace == nullptr)
    return;
  RECT area;
  GetClientRect(parts_->pane, &area);
  inPlace->SetObjectRects(&area, &area);
  inPlace->Release();
}

int PageZoomForDpi(unsigned windowDpi, unsigned systemDpi) {
  if (windowDpi == 0 || systemDpi == 0) return 100;
  return MulDiv(100, static_cast<int>(windowDpi), static_cast<int>(systemDpi));
}

void BrowserHost::MatchDpi(unsigned windowDpi, unsigned systemDpi) {
  if (parts_->browser == nullptr) return;
  VARIANT zoom;
  VariantInit(&zoom);
  zoom.vt = VT_I4;
  zoom.lVal = PageZoomForDpi(windowDpi, systemDpi);
  // Refused by a control without a document yet or without the command: the page then
  // stays at the system's scale.
  parts_->browser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &zoom, nullptr);
}

void BrowserHost::FrameActivated(bool active) {
  if (parts_->active != nullptr) parts_->active->OnFrameWindowActivate(active ? TRUE : FALSE);
}

IDispatch* NewBrowserEvents(IWebBrowser2* browser) {
  return new Events(browser);
}

IOleClientSite* NewBrowserSite(HWND pane) {
  return new Site(pane);
}

IWebBrowser2* BrowserHost::Control() const {
  return parts_->browser;
}

void UseNewestBrowserEngine() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\"
                      L"FEATURE_BROWSER_EMULATION",
                      0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    // 11001: the page renders in the newest document mode the engine has, whatever its
    // DOCTYPE says.
    const DWORD mode = 11001;
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode),
                   sizeof mode);
  }
  RegCloseKey(key);
}

}  // namespace tessaro::platform
