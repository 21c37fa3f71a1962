#include "app/account/share/zt_device_qr_code_record_view_controller.h"

#include <memory>

#include "platform/ui/controls/label.h"

namespace pelora::app {

void ZTDeviceQRCodeRecordViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title("我的二维码记录");
  view()->set_background_color(ui::Color::white());
  auto label = std::make_shared<ui::Label>(ui::Rect{20, 60, view()->bounds().width() - 40, 40});
  label->set_text("我的二维码记录");
  view()->add_subview(label);
}

}  // namespace pelora::app
