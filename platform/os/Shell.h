// The shell's "open" verb: documents, web and mail addresses through the
// desktop's opener (xdg-open, looked up on PATH), programs started directly.
//
// What a target is, in this order:
//   1. A target with a scheme ("name:", two or more characters, so "C:" is a
//      drive, not a scheme): http, https and mailto (any case) go to xdg-open
//      as they are; every other scheme (file, javascript, ftp, ...) is
//      refused, so no other URL handler is reached through a crafted address.
//   2. A path (see FileSystem.h; names are matched ignoring case) of an
//      existing entry, taken from Directory when relative and Directory is
//      given, else from the current directory:
//      - a program: a regular file we may execute that starts as an ELF image
//        or a "#!" script; it is started with Parameters;
//      - anything else (a document, a folder, also a data file that merely
//        carries the execute bit, as files on shares often do): xdg-open
//        with its absolute path, so that the opener never takes it for an
//        address or an option.
//   3. No such entry, but the target starts with "www." (any case): the web
//      address "http://" + Target.
// Targets holding control characters are refused.
//
// Started processes run in Directory when it is given (else in the current
// directory), in a session of their own, and outlive the caller; they are
// reaped in the background and their exit status is not examined.
#pragma once

#include <string_view>

namespace tvl::os {

// Opens Target as above. Parameters go to a program only, split at blanks
// with double quotes grouping (the quotes are removed). Returns false and
// leaves the reason in the last error (Error.h):
//   kErrorAccessDenied     the target is refused;
//   kErrorInvalidParameter an empty target or one with control characters;
//   kErrorFileNotFound / kErrorPathNotFound   no such file or program;
//   kErrorDirectory        Directory is given but is no directory;
//   kErrorNoAssociation    xdg-open is not installed;
//   others                 the process could not be started.
bool ShellOpen(std::string_view Target, std::string_view Parameters = {},
               std::string_view Directory = {});

}  // namespace tvl::os
