#pragma once
// The private Ceph cluster shared by every test of one executable.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "S3TestSupport.h"

namespace vardeno::upload::s3test {

// The cluster of a test executable, registered by one of its files; its start is said
// once and fails every test.
class CephEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        try {
            Store() = std::make_unique<CephStore>();
            Store()->makeBucket("vardeno");
        } catch (const std::exception& e) {
            Why() = e.what();
        }
    }
    void TearDown() override { Store().reset(); }

    static std::unique_ptr<CephStore>& Store() {
        static std::unique_ptr<CephStore> store;
        return store;
    }
    static std::string& Why() {
        static std::string why;
        return why;
    }
};

}  // namespace vardeno::upload::s3test
