// The tests that run the PBX model together with these pages register the
// pages' services with the model themselves, as the server's start-up does,
// and remove them again afterwards.
#pragma once

#include <gtest/gtest.h>

#include "server/cfgpages/cfg_page_services.h"

struct page_services_scope {
    page_services_scope() { pbx_set_page_services(cfg_page_services()); }
    ~page_services_scope() { pbx_clear_page_services(); }
    page_services_scope(const page_services_scope&) = delete;
    page_services_scope& operator=(const page_services_scope&) = delete;
};

struct with_page_services : ::testing::Test {
    page_services_scope pages;
};
