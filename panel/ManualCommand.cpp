/*
 * Cuts both texts before capitalising them and pads only the code: "vol" becomes "VOL" and a
 * space, while the parameter "1" stays one character.
 */
#include "ManualCommand.h"

#include "Frame.h"

namespace {

using exchange::kFieldWidth;

QString AsciiUpper(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (c >= u'a' && c <= u'z') {
            c = QChar(c.unicode() - u'a' + u'A');
        }
    }
    return result;
}

} // namespace

ManualCommand PrepareManualCommand(const QString& code, const QString& parameter) {
    return {AsciiUpper(code.left(kFieldWidth)).leftJustified(kFieldWidth, u' '),
            AsciiUpper(parameter.left(kFieldWidth))};
}
