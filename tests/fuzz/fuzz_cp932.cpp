// Code page 932 both ways: any bytes decode, any text encodes, and what the encoder writes the
// decoder reads back without a replacement character.

#include <QByteArray>
#include <QString>

#include "Cp932.h"
#include "FuzzInput.h"

namespace {

constexpr QChar kReplacement{0xFFFD};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // Bytes from the file or the line.
    const QString text = FromCp932(bytes);
    fuzz::Check(text.size() <= bytes.size(), "a byte decoded to more than one character");
    const QByteArray encoded = ToCp932(text);
    const QString decoded = FromCp932(encoded);
    fuzz::Check(!decoded.contains(kReplacement), "the encoder wrote bytes the decoder rejects");
    fuzz::Check(ToCp932(decoded) == encoded, "a second round trip changed the bytes");

    // Text from the screen: the input's bytes as UTF-16 units, lone surrogates and all.
    const QString typed(reinterpret_cast<const QChar*>(data), static_cast<qsizetype>(size / 2));
    const QByteArray typedBytes = ToCp932(typed);
    fuzz::Check(typedBytes.size() <= 2 * typed.size(), "a character took more than two bytes");
    const QString typedBack = FromCp932(typedBytes);
    fuzz::Check(!typedBack.contains(kReplacement), "the encoder wrote bytes the decoder rejects");
    fuzz::Check(typedBack.size() <= typed.size(), "encoding added characters");
    return 0;
}
