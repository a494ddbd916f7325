#pragma once

#include <QString>

#include <string>

namespace wendrel {

// UTF-8 text, as every string outside the windows holds it, for a widget.
inline QString qs(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace wendrel
