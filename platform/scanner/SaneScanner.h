// The scanner control: the sources of images (SANE devices) and the taking
// of one image from a chosen source.
//
// StartDevice opens the SANE library for this control (once) and lists the
// local devices; a source's product name is its vendor and model. The chosen
// source (sourceIndex) is opened by OpenDataSource. SANE has no dialog of its
// own, so a source scans with its current settings whatever showUI says;
// transferMode has one kind, the whole image in memory.
//
// Acquire reads one image on a worker thread, in the frames that the device
// announces (SaneFrame.h), while the user-interface thread keeps running its
// event loop, so the windows stay painted. When the scan ends, on the
// user-interface thread and before Acquire returns, OnPostScan fires with 0
// when an image came, 1 otherwise. A failure sets errorCode (a SANE status,
// or SANE_STATUS_INVAL for a refused request) and errorString (its text); a
// scan ended because its form closed leaves errorCode 0. The form that owns
// the control closing (when it showed as the scan began) or the application
// ending cancels a running scan: the worker stops after the read under way
// and ends the scan on the device. Destroying the control cancels it and
// waits for the worker.
//
// Everything but the worker runs on the user-interface thread; while a scan
// runs, only the worker calls SANE.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Graphics.h"

namespace tvl::scanner {

using TPostScanEvent = std::function<void(ui::TComponent& Sender, int32_t Flag)>;

class TSaneScanner : public ui::TComponent {
 public:
  TSaneScanner(ui::TComponent& AOwner, std::u16string_view AName);
  ~TSaneScanner() override;

  // The device operations are virtual so that a window's tests can put a
  // device of their own in place of SANE's.

  // 1 when SANE can be used (the source list is then fresh), 0 otherwise.
  virtual int32_t StartDevice();
  virtual int32_t sourcesCount() const { return static_cast<int32_t>(FSources.size()); }
  // The product name of source Index (from 0); "" and errorCode set for a
  // position outside the list.
  virtual std::u16string GetSourceProductName(int32_t Index);

  int32_t sourceIndex() const { return FSourceIndex; }
  void SetSourceIndex(int32_t Value) { FSourceIndex = Value; }
  int32_t showUI() const { return FShowUI; }
  void SetShowUI(int32_t Value) { FShowUI = Value; }
  int32_t transferMode() const { return FTransferMode; }
  void SetTransferMode(int32_t Value) { FTransferMode = Value; }
  // Non-zero: the source is closed after each Acquire.
  int32_t disableAfterAcquire() const { return FDisableAfterAcquire; }
  void SetDisableAfterAcquire(int32_t Value) { FDisableAfterAcquire = Value; }

  // Opens source sourceIndex (closing another one open). False, with
  // errorCode set, when the position is outside the list or the device
  // cannot be opened.
  virtual bool OpenDataSource();
  // Closes the open source, if any.
  virtual void CloseDataSource();
  // Scans one image from the open source (opening it first when none is
  // open), as described at the top. True when an image came.
  virtual bool Acquire();
  TPostScanEvent OnPostScan;
  // Hands over the image of the last scan; nullptr when there is none (or it
  // was handed over already).
  virtual std::unique_ptr<ui::TBitmap> GetCurrentImageAsHBitmap();

  int32_t errorCode() const { return FErrorCode; }
  const std::u16string& errorString() const { return FErrorString; }

 protected:
  void SetError(int32_t Code, std::string_view Text);

 private:
  struct TSource {
    std::string Name;  // SANE's device name
    std::u16string ProductName;
  };
  struct TScanResult;
  void SetStatus(int Status);
  // The worker's part of Acquire.
  void Scan(TScanResult& Result);
  // Ends the running scan, if any, from the user-interface thread.
  void Cancel();
  // The form that owns the control, showing when the scan began, closes.
  bool OwnerClosing(bool WasShowing) const;

  bool FStarted = false;  // holds a use of the SANE library
  std::vector<TSource> FSources;
  void* FHandle = nullptr;  // SANE_Handle of the open source
  std::thread FWorker;
  std::atomic<bool> FCancelled{false};
  // Lowered by the destructor, for an Acquire still waiting on the stack.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  std::unique_ptr<ui::TBitmap> FImage;
  int32_t FSourceIndex = 0;
  int32_t FShowUI = 0;
  int32_t FTransferMode = 0;
  int32_t FDisableAfterAcquire = 0;
  int32_t FErrorCode = 0;
  std::u16string FErrorString;
};

}  // namespace tvl::scanner
