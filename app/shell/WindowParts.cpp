#include "app/shell/WindowParts.h"

#include "platform/ui/DBCtrls.h"

namespace tvl::app {

void SetNavigatorHints(tvl::ui::TDBNavigator& Navigator) {
  Navigator.SetHints({u"Első rekord|Első rekord !", u"Előző rekord|Előző rekord !",
                      u"Következő rekord|Következő rekord !", u"Utolsó rekord|Utolsó rekord !",
                      u"Új rekord|Új rekord !", u"Rekord törlése|Rekord törlése !",
                      u"Rekord szerkesztése|Rekord szerkesztése !",
                      u"Rekord tárolása|Rekord tárolása !", u"Elvetés|Elvetés !",
                      u"Frissítés|Frissítés !"});
}

}  // namespace tvl::app
