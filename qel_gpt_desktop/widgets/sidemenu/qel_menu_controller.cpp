/*
 * Stores a new page before announcing it, and ignores a repeated one.
 */
#include "qel_gpt_desktop/widgets/sidemenu/qel_menu_controller.h"

void QelMenuController::setPage(int page) {
    if (page == _page)
        return;
    _page = page;
    emit pageChanged(page);
}
