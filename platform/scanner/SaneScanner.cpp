#include "platform/scanner/SaneScanner.h"

#include <sane/sane.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <array>
#include <mutex>

#include "platform/scanner/SaneFrame.h"
#include "platform/ui/Forms.h"

namespace tvl::scanner {

namespace {

// SANE is one library per process: the first control to start opens it and
// the last to go closes it.
std::mutex GSaneMutex;
int GSaneUsers = 0;

SANE_Status UseSane() {
  std::lock_guard Lock(GSaneMutex);
  if (GSaneUsers == 0) {
    SANE_Int Version = 0;
    const SANE_Status Status = sane_init(&Version, nullptr);
    if (Status != SANE_STATUS_GOOD) return Status;
  }
  ++GSaneUsers;
  return SANE_STATUS_GOOD;
}

void LeaveSane() {
  std::lock_guard Lock(GSaneMutex);
  if (--GSaneUsers == 0) sane_exit();
}

std::u16string Text(std::string_view Utf8) {
  return QString::fromUtf8(Utf8.data(), static_cast<qsizetype>(Utf8.size())).toStdU16String();
}

// A frame whose device keeps sending past its announced lines is ended after
// this many further reads, so a faulty driver cannot hold the scan forever.
constexpr int MaxReadsPastFrame = 16;
// A blocking read returns data, the end or a failure; a driver that keeps
// returning nothing is taken as failed rather than waited on for ever.
constexpr int MaxEmptyReads = 100000;

}  // namespace

struct TSaneScanner::TScanResult {
  SANE_Status Status = SANE_STATUS_GOOD;
  std::string Refusal;  // why the frames were refused, when they were
  TSaneFrame Frame;
};

TSaneScanner::TSaneScanner(ui::TComponent& AOwner, std::u16string_view AName)
    : TComponent(&AOwner, AName) {}

TSaneScanner::~TSaneScanner() {
  *FAlive = false;
  Cancel();
  if (FWorker.joinable()) FWorker.join();
  if (FHandle != nullptr) sane_close(static_cast<SANE_Handle>(FHandle));
  if (FStarted) LeaveSane();
}

void TSaneScanner::SetError(int32_t Code, std::string_view What) {
  FErrorCode = Code;
  FErrorString = Text(What);
}

void TSaneScanner::SetStatus(int Status) {
  SetError(Status, sane_strstatus(static_cast<SANE_Status>(Status)));
}

int32_t TSaneScanner::StartDevice() {
  SetError(0, "");
  if (!FStarted) {
    const SANE_Status Status = UseSane();
    if (Status != SANE_STATUS_GOOD) {
      SetStatus(Status);
      return 0;
    }
    FStarted = true;
  }
  // Local devices only: listing must not wait on scanners of the network.
  const SANE_Device** List = nullptr;
  const SANE_Status Status = sane_get_devices(&List, SANE_TRUE);
  FSources.clear();
  if (Status != SANE_STATUS_GOOD) {
    SetStatus(Status);
    return 0;
  }
  for (; List != nullptr && *List != nullptr; ++List) {
    const SANE_Device& D = **List;
    std::string Product = D.vendor != nullptr ? D.vendor : "";
    if (D.model != nullptr && *D.model != '\0') {
      if (!Product.empty()) Product += ' ';
      Product += D.model;
    }
    FSources.push_back({D.name != nullptr ? D.name : "", Text(Product)});
  }
  return 1;
}

std::u16string TSaneScanner::GetSourceProductName(int32_t Index) {
  if (Index < 0 || Index >= sourcesCount()) {
    SetStatus(SANE_STATUS_INVAL);
    return {};
  }
  return FSources[static_cast<size_t>(Index)].ProductName;
}

bool TSaneScanner::OpenDataSource() {
  if (FWorker.joinable()) {
    SetStatus(SANE_STATUS_DEVICE_BUSY);
    return false;
  }
  CloseDataSource();
  if (!FStarted || FSourceIndex < 0 || FSourceIndex >= sourcesCount()) {
    SetStatus(SANE_STATUS_INVAL);
    return false;
  }
  SANE_Handle Handle = nullptr;
  const SANE_Status Status =
      sane_open(FSources[static_cast<size_t>(FSourceIndex)].Name.c_str(), &Handle);
  if (Status != SANE_STATUS_GOOD) {
    SetStatus(Status);
    return false;
  }
  FHandle = Handle;
  SetError(0, "");
  return true;
}

void TSaneScanner::CloseDataSource() {
  if (FHandle == nullptr || FWorker.joinable()) return;
  sane_close(static_cast<SANE_Handle>(FHandle));
  FHandle = nullptr;
}

void TSaneScanner::Cancel() {
  if (!FWorker.joinable()) return;
  // The worker cancels on the device between two reads: backends are not
  // safe against a call of another thread while one of theirs runs.
  FCancelled = true;
}

bool TSaneScanner::OwnerClosing(bool WasShowing) const {
  if (ui::Application().Terminated()) return true;
  // A modal form asked to close keeps showing until the handler that runs
  // this scan returns: its modal result tells.
  const ui::TForm* Form = OwnerForm();
  return WasShowing && Form != nullptr && (Form->ModalResult() != ui::mrNone || !Form->Showing());
}

void TSaneScanner::Scan(TScanResult& Result) {
  auto Handle = static_cast<SANE_Handle>(FHandle);
  std::array<SANE_Byte, 32768> Buffer;
  SANE_Status Status = sane_start(Handle);
  while (Status == SANE_STATUS_GOOD && !FCancelled) {
    SANE_Parameters P;
    Status = sane_get_parameters(Handle, &P);
    if (Status != SANE_STATUS_GOOD) break;
    Result.Refusal = Result.Frame.Begin(P);
    if (!Result.Refusal.empty()) break;
    int PastFrame = 0;
    int Empty = 0;
    while (!FCancelled && PastFrame < MaxReadsPastFrame) {
      SANE_Int Length = 0;
      Status = sane_read(Handle, Buffer.data(), static_cast<SANE_Int>(Buffer.size()), &Length);
      if (Status != SANE_STATUS_GOOD) break;
      if (Length < 0 || Length > static_cast<SANE_Int>(Buffer.size())) {
        Status = SANE_STATUS_IO_ERROR;
        break;
      }
      Empty = Length == 0 ? Empty + 1 : 0;
      if (Empty > MaxEmptyReads) {
        Status = SANE_STATUS_IO_ERROR;
        break;
      }
      if (Result.Frame.Complete()) {
        ++PastFrame;
        continue;
      }
      Result.Refusal = Result.Frame.Feed(std::span(Buffer.data(), static_cast<size_t>(Length)));
      if (!Result.Refusal.empty()) break;
    }
    if (!Result.Refusal.empty()) break;
    if (Status == SANE_STATUS_EOF || PastFrame == MaxReadsPastFrame) Status = SANE_STATUS_GOOD;
    if (Status != SANE_STATUS_GOOD || P.last_frame) break;
    Status = sane_start(Handle);
  }
  if (FCancelled) Status = SANE_STATUS_CANCELLED;
  Result.Status = Status;
  // Ends the scan on the device in every case, as SANE asks after the last
  // frame too.
  sane_cancel(Handle);
}

bool TSaneScanner::Acquire() {
  if (FWorker.joinable()) {
    SetStatus(SANE_STATUS_DEVICE_BUSY);
    return false;
  }
  FImage.reset();
  SetError(0, "");
  int32_t Flag = 1;
  if (FHandle != nullptr || OpenDataSource()) {
    TScanResult Result;
    QEventLoop Loop;
    FCancelled = false;
    FWorker = std::thread([this, &Result, &Loop] {
      Scan(Result);
      QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    const bool WasShowing = OwnerForm() != nullptr && OwnerForm()->Showing();
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, [this, WasShowing] {
      if (OwnerClosing(WasShowing)) Cancel();
    });
    Watch.start(20);
    const std::shared_ptr<bool> Alive = FAlive;
    {
      ui::TNestedLoop Nested;
      Loop.exec();
    }
    if (!*Alive) return false;
    FWorker.join();
    const bool Cancelled = FCancelled;
    if (!Result.Refusal.empty()) {
      SetError(SANE_STATUS_INVAL, Result.Refusal);
    } else if (Result.Status == SANE_STATUS_GOOD) {
      FImage = Result.Frame.Take();
      if (FImage == nullptr) SetStatus(SANE_STATUS_IO_ERROR);
    } else if (!Cancelled) {
      SetStatus(Result.Status);
    }
    if (FImage != nullptr) Flag = 0;
    if (FDisableAfterAcquire != 0) CloseDataSource();
  }
  if (OnPostScan) ui::Dispatch(this, [this, Flag] { OnPostScan(*this, Flag); });
  return Flag == 0;
}

std::unique_ptr<ui::TBitmap> TSaneScanner::GetCurrentImageAsHBitmap() {
  return std::move(FImage);
}

}  // namespace tvl::scanner
