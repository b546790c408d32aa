// SPDX-License-Identifier: GPL-3.0-or-later
// The class of KPAL's thumbnail provider; the installer registers it under
// this number (packaging/windows/kpal.nsi), and the tests create it by it.
#pragma once

#include <guiddef.h>

#define KPAL_THUMBNAIL_CLSID_TEXT "{C4A231C2-29ED-4229-9CC7-21BE14CEB739}"

namespace kpal_thumbnail {

inline constexpr CLSID k_clsid = {
    0xc4a231c2, 0x29ed, 0x4229, {0x9c, 0xc7, 0x21, 0xbe, 0x14, 0xce, 0xb7, 0x39}};

}  // namespace kpal_thumbnail
