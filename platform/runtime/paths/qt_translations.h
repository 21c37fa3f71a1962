// Qt's own texts (the file dialog's labels, the standard buttons) in the
// desktop's language: the translation Qt ships for the first preferred
// language that has one, up to English, Qt's own.
#pragma once

namespace pelora::platform {

// (Re)installs it into the running Qt application; false when none was
// installed (an English desktop, a language Qt has no texts for, no
// application yet, or a call off the application's thread).
bool install_qt_translations();

}  // namespace pelora::platform
