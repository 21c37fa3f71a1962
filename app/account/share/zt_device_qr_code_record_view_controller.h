// The share QR code records screen, as far as the sharing page needs it:
// the page a new code opens on, titled "我的二维码记录". Its grid, detail
// page and edit mode come with the records section.
#pragma once

#include "app/foundation/shell/zt_base_screens.h"

namespace pelora::app {

class ZTDeviceQRCodeRecordViewController : public ZTBaseViewController {
 protected:
  void init_views() override;
};

}  // namespace pelora::app
