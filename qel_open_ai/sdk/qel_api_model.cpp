/*
 * Turns a model into its wire text; the enumeration has one value, whose case leaves the switch
 * for the single return.
 */
#include "qel_open_ai/sdk/qel_api_model.h"

QString QelApiModel::toString() const {
    switch (_value) {
    case openAiGtp35turbo: break;
    }
    return QStringLiteral("openai/gpt-3.5-turbo");
}
