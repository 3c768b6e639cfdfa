/*
 * Decodes UTF-8, and only when the input begins with a byte-order mark uses a decoder that keeps
 * it as U+FEFF.
 */
#include "core/Utf8Text.h"

#include <QStringDecoder>

QString TextFromUtf8(QByteArrayView utf8) {
    static constexpr QByteArrayView Bom("\xEF\xBB\xBF", 3);
    if (!utf8.startsWith(Bom))
        return QString::fromUtf8(utf8); // the common case, on its fast path
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom |
                                                     QStringDecoder::Flag::Stateless);
    return decoder.decode(utf8);
}
