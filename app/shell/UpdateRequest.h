// The update request: the menu item "Információ" > "Frissítés" writes
// "update.nfo" into the working directory, starts the outside updater
// "Update" there with that file's name and ends the program, so that the
// updater can replace the program's files.
//
// Used on the user-interface thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvl::app {

inline constexpr std::u16string_view kUpdateRequestName = u"update.nfo";
inline constexpr std::u16string_view kUpdaterName = u"Update";

// The twelve plain lines of the request, keys padded to 16 characters.
std::vector<std::u16string> UpdateRequestLines();

// Writes the request into Directory, replacing an older file: each plain
// line UU-encoded, CR LF after each. Raises EFCreateError or EWriteError.
void WriteUpdateRequest(std::u16string_view Directory);

// Frissts1Click with the main window's v_prdir: makes Directory current,
// writes the request and starts the updater from it, then ends the program
// without the quit question. A request that cannot be written, or an
// updater that is missing or does not start, raises for the failure handler
// and the program keeps running.
void RequestUpdate(std::u16string_view Directory);

}  // namespace tvl::app
