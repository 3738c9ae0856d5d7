/*
 * Raises the framework's database errors: a "%s" template is filled in first and then goes down
 * the same path as plain text, where a named component puts its name in front.
 */
#include "platform/dataset/DB.h"

#include "platform/dataset/Classes.h"

namespace tvl::db {

void DatabaseError(std::u16string_view Message, const TComponent* Component) {
  if (Component && !Component->Name().empty())
    throw EDatabaseError(Component->Name() + u": " + std::u16string(Message));
  throw EDatabaseError(std::u16string(Message));
}

void DatabaseErrorFmt(std::u16string_view Template, std::initializer_list<std::u16string_view> Args,
                      const TComponent* Component) {
  DatabaseError(FormatMessage(Template, Args), Component);
}

}  // namespace tvl::db
