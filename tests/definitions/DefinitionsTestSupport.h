// What the definition tests share: JSON text parsed into an object, the names of an object's pairs in
// order, and the golden files of the definitions.
#pragma once

#include "platform/sys/JSON.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

inline std::unique_ptr<sys::TJSONObject> Parse(const std::string &text) {
    auto value = sys::ParseJSONValue(text, true);
    auto *object = dynamic_cast<sys::TJSONObject *>(value.get());
    EXPECT_NE(object, nullptr) << text.substr(0, 200);
    (void)value.release();
    return std::unique_ptr<sys::TJSONObject>(object);
}

inline std::vector<std::string> Keys(const sys::TJSONObject &json) {
    std::vector<std::string> keys;
    for (const auto &pair : json.AllPairs())
        keys.push_back(pair.Name);
    return keys;
}

inline std::string Golden(const std::string &name) {
    std::ifstream in(std::string(VELMORA_TEST_DATA) + "/definitions/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace velmora::testing
