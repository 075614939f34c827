// The system's WebBrowser control, hosted in place in a child window: the minimum a
// container must give an in-place OLE object (client site, in-place site, frame). The
// control shares WinInet's cookie store with the rest of the process, so a login in the
// page reaches every request without a bridge. Runs on the GUI thread, which must have
// called OleInitialize.
#pragma once

#include <windows.h>

#include <exdisp.h>

#include <memory>
#include <string_view>

namespace tessaro::platform {

class BrowserHost {
 public:
  // Creates the control filling pane and lets it open startUrl. Nothing when the system has
  // no browser engine or the control cannot be activated: the pane then stays empty.
  static std::unique_ptr<BrowserHost> Create(HWND pane, std::string_view startUrl);
  ~BrowserHost();
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  // Gives the page the keys meant for it (Tab between fields, Enter in a form) before the
  // message loop dispatches them. True when the page took the message.
  bool TranslateAccelerator(MSG* msg);
  // Tells the page that the window around it has become active or inactive.
  void FrameActivated(bool active);
  // Gives the keyboard focus to the page.
  void Focus();
  // Fills the pane again after it has changed size.
  void Fit();
  // Draws the page at the scale of the monitor the window is on (PageZoomForDpi).
  void MatchDpi(unsigned windowDpi, unsigned systemDpi);
  // The control itself, owned by this host.
  IWebBrowser2* Control() const;

  struct Parts;

 private:
  explicit BrowserHost(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The page's zoom, in percent, on a monitor of windowDpi: the control, told that its host
// is DPI-aware, draws pages at the system's DPI (the primary monitor's when the user signed
// in), so on a monitor of another scale the rest is zoom.
int PageZoomForDpi(unsigned windowDpi, unsigned systemDpi);

// Whether a new window of the page, with NewWindow3's flags (NWMF_...), is one the user
// asked for: a click on a link to a new window or a window.open that click runs (the first
// window of a user's action), "Open in new window" or a shift-click, or a pop-up the user
// allowed. A window the page opens on its own, or a second one of the same click, is not.
bool OpensNewWindow(unsigned long flags);

// The sink Create connects to the control's events (DWebBrowserEvents2), with one
// reference for the caller: a new window the user asked for (OpensNewWindow) opens in the
// control itself, one the page opens on its own is
// refused, and a page that closes its window (WindowClosing) leaves the control in place,
// back on the page before it. It holds no reference to the control.
IDispatch* NewBrowserEvents(IWebBrowser2* browser);

// The container's site Create gives the control (client site, in-place site and frame, the
// command target that keeps script errors quiet, and the document's host, which says the
// page is to be drawn at the screen's scale), with one reference for the caller.
IOleClientSite* NewBrowserSite(HWND pane);

// Lets this executable's WebBrowser control render current pages with the newest engine,
// not in the old default document mode: the per-user FEATURE_BROWSER_EMULATION value
// named after the executable's file (whatever characters its name has). A value the user
// has set already is left as it is.
void UseNewestBrowserEngine();

}  // namespace tessaro::platform
