/*
 * Exports the unmangled C symbol that hands the host to start-up.
 */
#include "qel_gpt_desktop/main.h"
#include "qel_gpt_desktop/module_api.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT void tarvo_module_main(TarvoHost* host) {
    QelMain::start(host);
}
