// Every page the app can open, registered by its scene identifier: the app
// and the tests that walk all of its pages share this one list.
#pragma once

namespace pelora::app {

// The sections' scenes first, then the lock pages, then the shell, which
// fills only the scenes nobody took with stand-ins.
void registerAppScenes();

}  // namespace pelora::app
