#pragma once

#include <QLibrary>

// A function of a library loaded on first use, typed as the slot it lands in. False when
// the library lacks it.
template <class F> bool resolveSymbol(QLibrary& library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(library.resolve(name));
    return slot != nullptr;
}
