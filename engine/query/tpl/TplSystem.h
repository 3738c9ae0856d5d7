// The procedural language's system library: the built-in classes,
// enumerations and procedures, registered in English and German, and their
// implementations (thin wrappers around the engine's scalar functions).
//
// Class ids (1-based, in order of registration) are stored in compiled
// code and never change: 1 Object, 2 Cursor, 3 Database, 4 File, 5 System,
// 6 String, 7 IO, 8-13 the array classes.
#pragma once

#include "engine/query/tpl/TplBase.h"

namespace tdb {

// A procedure of System, String or IO, or the array method Clear; it
// dispatches on its id.
class TTplSystemProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteStatic(TTplContext& Context, TTplClass* TplClass, TTplValueStack& Arguments) override;
};

// Fills Library with the built-ins.
void TplRegisterSystemLibrary(TTplLibrary& Library);
// Fills the process's library once, whichever thread asks first; every
// session asks before it compiles or runs anything.
void TplEnsureSystemLibrary();

}  // namespace tdb
