// SPDX-License-Identifier: GPL-3.0-or-later
// Small pieces that many tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format-cpp/writer.hpp"

namespace testing_support {

// Names parameterised cases after their `name` field.
struct CaseName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& param_info) const {
        return param_info.param.name;
    }
};

// Collects what the KPAL writer writes.
class VectorSink final : public format::ByteSink {
  public:
    void write(const std::uint8_t* data, std::size_t n) override {
        bytes.insert(bytes.end(), data, data + n);
    }
    std::vector<std::uint8_t> bytes;
};

}  // namespace testing_support
