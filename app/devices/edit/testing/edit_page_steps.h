// The steps the edit pages' tests share over a device list page fixture:
// the edit page of a device pushed over the open list page with the
// fixture's own stores, whether it is still on top, and its save button.
#pragma once

#include <memory>

#include "app/devices/edit/zt_modify_device_view_controllers.h"
#include "app/foundation/device/zt_device_records.h"

namespace pelora::app {

template <class Fixture, class Page>
class EditPageSteps : public Fixture {
 protected:
  // The edit page of `d` on top of the list page (already open).
  Page& pushEdit(const ZTDeviceInfoRef& d) {
    edit_ = std::make_shared<Page>();
    edit_->manager = this->manager.get();
    edit_->channels = &this->channels;
    if constexpr (requires(Page& p) { p.localDevices; }) edit_->localDevices = this->localDao.get();
    edit_->setDeviceInfo(d);
    this->nav_->push(edit_, false);
    this->driver_.advance(100);
    return *edit_;
  }
  bool open() const { return this->nav_->top() == edit_.get(); }
  void save() {
    this->driver_.tap(this->driver_.find_tag(kModifySaveButtonTag));
    this->driver_.advance(50);
  }

  std::shared_ptr<Page> edit_;
};

}  // namespace pelora::app
