// The layers of the product code and what each may include. A folder is one
// component (engine/query/<concern>, engine/<area>, platform/<area>,
// app/<area>); a component may include its own headers, those of the
// components it builds on and, through them, of theirs, except that the
// data-access components (engine/access) seal the engine: who builds on
// them reaches no engine header below them. The engine and the platform
// layers without windows never include Qt.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::layers {

struct TComponent {
  std::string Name;
  std::vector<std::string> BuildsOn;
  bool MayUseQt = false;
  // Who builds on it reaches none of its own dependencies through it.
  bool Sealed = false;
};

// In order from the bottom up.
inline const std::vector<TComponent>& Components() {
  static const std::vector<TComponent> components = {
      {"platform/locale", {}},
      {"platform/os", {"platform/locale"}},
      {"platform/crypt", {}},
      {"platform/pipe", {}},
      {"platform/uue", {}},
      {"platform/zip", {"platform/os"}},
      {"platform/dataset", {"platform/locale"}},
      {"platform/ui", {"platform/dataset", "platform/os"}, true},
      {"platform/report", {"platform/ui", "platform/os"}, true},
      {"platform/chart", {"platform/ui"}, true},
      {"platform/scanner", {"platform/ui"}, true},
      {"engine/core", {"platform/os", "platform/locale", "platform/crypt"}},
      {"engine/tables", {"engine/core"}},
      // The catalog, SQL and the procedural language call each other both
      // ways and make one library.
      {"engine/query/catalog", {"engine/tables", "engine/query/sql", "engine/query/tpl"}},
      {"engine/query/sql", {"engine/tables", "engine/query/catalog", "engine/query/tpl"}},
      {"engine/query/tpl", {"engine/tables", "engine/query/catalog", "engine/query/sql"}},
      {"engine/query/external", {"engine/query/catalog"}},
      {"engine/query/remote", {"engine/tables", "platform/pipe"}},
      {"engine/access",
       {"engine/query/catalog", "engine/query/external", "engine/query/remote", "platform/dataset"},
       false,
       true},
      {"app/imaging", {"platform/os"}, true},
      {"app/shell",
       {"engine/access", "platform/ui", "platform/report", "platform/zip", "platform/uue",
        "platform/os", "platform/locale", "platform/dataset"},
       true},
      {"app/motors", {"app/shell", "app/imaging", "platform/ui", "platform/scanner"}, true},
      {"app/partners", {"app/shell", "platform/report", "platform/os"}, true},
      {"app/service", {"app/shell", "app/motors", "platform/os"}, true},
      {"app/statistics", {"app/shell", "platform/chart"}, true},
      {"app", {"app/motors", "app/partners", "app/service", "app/shell", "app/statistics"}, true},
  };
  return components;
}

inline const TComponent* FindComponent(std::string_view Name) {
  for (const TComponent& c : Components())
    if (c.Name == Name) return &c;
  return nullptr;
}

// The component a file of the source tree belongs to (its path relative to
// the root, with "/"); empty for a file outside the product code.
inline std::string ComponentOf(std::string_view Path) {
  std::string best;
  for (const TComponent& c : Components()) {
    const std::string prefix = c.Name + "/";
    if (Path.starts_with(prefix) && c.Name.size() > best.size()) {
      // "app" holds only the program's own files, not those of app/<area>.
      if (c.Name == "app" && Path.substr(prefix.size()).find('/') != std::string_view::npos)
        continue;
      best = c.Name;
    }
  }
  return best;
}

// Every component whose headers Name may include, itself among them.
inline std::set<std::string> Reachable(const std::string& Name) {
  std::set<std::string> seen{Name};
  std::vector<std::string> todo{Name};
  while (!todo.empty()) {
    const TComponent* c = FindComponent(todo.back());
    todo.pop_back();
    if (c == nullptr || (c->Sealed && c->Name != Name)) continue;
    for (const std::string& next : c->BuildsOn)
      if (seen.insert(next).second) todo.push_back(next);
  }
  return seen;
}

struct TBreach {
  int Line = 0;
  std::string Text;
};

// The breaches of the file at Path (relative to the root) with the given
// text: each quoted include of a component it may not reach (or of no
// component at all) and each Qt include where Qt is not allowed.
inline std::vector<TBreach> CheckFile(std::string_view Path, std::string_view Text) {
  std::vector<TBreach> breaches;
  const std::string from = ComponentOf(Path);
  const TComponent* component = FindComponent(from);
  if (component == nullptr) return breaches;
  const std::set<std::string> reachable = Reachable(from);
  int line = 0;
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t end = Text.find('\n', pos);
    if (end == std::string_view::npos) end = Text.size();
    std::string_view l = Text.substr(pos, end - pos);
    pos = end + 1;
    ++line;
    const size_t first = l.find_first_not_of(" \t");
    if (first == std::string_view::npos || l[first] != '#') continue;
    l.remove_prefix(first + 1);
    l.remove_prefix(std::min(l.find_first_not_of(" \t"), l.size()));
    if (!l.starts_with("include")) continue;
    l.remove_prefix(7);
    l.remove_prefix(std::min(l.find_first_not_of(" \t"), l.size()));
    if (l.empty()) continue;
    const char close = l[0] == '"' ? '"' : l[0] == '<' ? '>' : 0;
    const size_t stop = close ? l.find(close, 1) : std::string_view::npos;
    if (stop == std::string_view::npos) continue;
    const std::string target(l.substr(1, stop - 1));
    if (close == '>') {
      if (!component->MayUseQt && (target.starts_with("Q") || target.starts_with("qt")))
        breaches.push_back({line, from + " may not include Qt (<" + target + ">)"});
      continue;
    }
    const std::string to = ComponentOf(target);
    if (to.empty())
      breaches.push_back({line, from + " includes \"" + target + "\" outside the product code"});
    else if (!reachable.contains(to))
      breaches.push_back({line, from + " may not include " + to + " (\"" + target + "\")"});
  }
  return breaches;
}

}  // namespace tvl::layers
