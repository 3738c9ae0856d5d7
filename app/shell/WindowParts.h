// Small pieces the register's windows share.
#pragma once

namespace tvl::ui {
class TDBNavigator;
}

namespace tvl::app {

// The ten "short|long" hints of a record navigator.
void SetNavigatorHints(tvl::ui::TDBNavigator& Navigator);

}  // namespace tvl::app
