// The program's windows by class name: the registry of the start-up list's
// instances ("TForm155" lives as "Form155"). A window is built on first use
// through its factory, on the window layer's registry of forms; the shell
// registers its own windows, the program those of the other modules
// (ProgramWindows.h), and a window without a factory is a programming error.
// What other windows and the data module may touch of a window is published:
//
// - its flags (the post and delete refusals), kept here from start-up on,
//   before and whether or not the window is built;
// - small typed couplings (count labels, hand-over edits, photo targets)
//   that the window's class implements; a user asks for them by the
//   instance's name and never includes the window's class.
//
// "Showing" and "active" come from the layer's stack of modal forms (a
// window not built is not showing), never from the input focus.
//
// Used on the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Forms.h"

namespace tvl::ui {
class TBitmap;
}

namespace tvl::app {

// Writes a count into one of the window's count labels ("Label2",
// "Label12", "Label78", "Label100") in decimal.
class ICountLabels {
 public:
  virtual ~ICountLabels() = default;
  virtual void SetCountLabel(std::u16string_view LabelName, int32_t Count) = 0;
};

// Takes a registration number chosen in another window (the motor search
// list) into the window's edit box.
class IRegNumberTarget {
 public:
  virtual ~IRegNumberTarget() = default;
  virtual void HandOverRegNumber(std::u16string_view RegNumber) = 0;
};

// Takes a picture made in another window (the scanner) as the motor photo.
class IPhotoTarget {
 public:
  virtual ~IPhotoTarget() = default;
  virtual void TakePhoto(const tvl::ui::TBitmap& Photo) = 0;
};

// The one-byte flags a window raises to refuse the data module's next post
// (v_hiba) or delete (v_no).
struct TFormFlags {
  uint8_t v_hiba = 0;
  uint8_t v_no = 0;
};

class TFormRegistry {
 public:
  // Builds the window on the window layer (Application().CreateForm) and
  // returns it.
  using TFactory = std::function<tvl::ui::TForm&()>;

  TFormRegistry();
  TFormRegistry(const TFormRegistry&) = delete;
  TFormRegistry& operator=(const TFormRegistry&) = delete;

  // The class names of the start-up list in their creation order: windows,
  // report templates and the data module.
  static std::span<const std::u16string_view> ClassNames();
  // Whether Name is a window of the list, by class ("TForm155") or instance
  // ("Form155") name.
  bool Contains(std::u16string_view Name) const;

  // Replaces the factory of a window (by either name) before its first use.
  void SetFactory(std::u16string_view Name, TFactory Factory);
  // The window, built on first use. Raises std::out_of_range for a name
  // that is no window of the list, std::logic_error for a window whose
  // class nobody registered.
  tvl::ui::TForm& Form(std::u16string_view Name);
  // Whether the window has been built (and not destroyed since).
  bool Built(std::u16string_view Name) const;
  // On the layer's stack of shown forms.
  bool Showing(std::u16string_view Name) const;
  // On top of that stack.
  bool Active(std::u16string_view Name) const;

  // The window's flags; alive from start-up.
  TFormFlags& Flags(std::u16string_view Name);

  // The coupling I of a built window; nullptr when the window is not built
  // or offers no such coupling.
  template <class I>
  I* Coupling(std::u16string_view Name) const {
    return dynamic_cast<I*>(tvl::ui::Application().FindForm(InstanceName(Name)));
  }

  // Clears every flag and every factory but those of the shell's own
  // windows (a new run, or the next test).
  void Reset();
  // The windows of the list whose class nobody registered; the program
  // refuses to start while there is one.
  std::vector<std::u16string_view> Unregistered() const;

  // "Form155" for "TForm155" or "Form155"; "quickreport105" for
  // "Tquickreport105".
  static std::u16string InstanceName(std::u16string_view Name);

 private:
  struct Entry {
    std::u16string_view ClassName;
    std::u16string Instance;
    TFactory Factory;
    TFormFlags Flags;
  };
  Entry* Find(std::u16string_view Name);
  const Entry* Find(std::u16string_view Name) const;
  Entry& Get(std::u16string_view Name);
  std::vector<Entry> FEntries;
  // The entries by instance name: the data module asks whether a window
  // shows on every post of a batch run.
  std::vector<Entry*> FByInstance;
};

// The program's registry of windows.
TFormRegistry& Forms();

}  // namespace tvl::app
