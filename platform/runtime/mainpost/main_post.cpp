/*
 * Hands a function to the Qt application's event queue as a queued invocation, or runs it at once
 * without an application.
 */
#include "platform/runtime/mainpost/main_post.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace pelora::platform::detail {

void post_to_main(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace pelora::platform::detail
