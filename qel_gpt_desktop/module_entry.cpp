#include "qel_gpt_desktop/main.h"
#include "qel_gpt_desktop/module_api.h"

extern "C" __attribute__((visibility("default"))) void tarvo_module_main(TarvoHost* host) {
    QelMain::start(host);
}
