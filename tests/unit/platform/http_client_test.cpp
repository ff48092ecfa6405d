// The HttpClient contract (support/http_contract.h) against this platform's
// client and the contract site's real loopback servers. WinHTTP runs the same
// table under Wine (tests/windows/winhttp_test.cpp).
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include "support/contract_site.h"
#include "support/http_contract.h"

namespace plivora {
namespace {

using test::ContractCase;
using test::ContractSite;

class HttpContract : public testing::TestWithParam<ContractCase> {
protected:
    static void SetUpTestSuite() { site = new ContractSite(); }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }
    static ContractSite* site;
};
ContractSite* HttpContract::site = nullptr;

TEST_P(HttpContract, Holds) {
    test::expect_contract_case(system_http_client(), GetParam(), site->ports());
}
INSTANTIATE_TEST_SUITE_P(HttpClient, HttpContract, testing::ValuesIn(test::http_contract_cases()),
                         test::ContractCaseName());

// Each takes about a second.
using HttpContractTimeout = HttpContract;
TEST_P(HttpContractTimeout, Holds) {
    test::expect_contract_case(system_http_client(), GetParam(), site->ports());
}
INSTANTIATE_TEST_SUITE_P(HttpClient, HttpContractTimeout,
                         testing::ValuesIn(test::http_contract_timeout_cases()),
                         test::ContractCaseName());

TEST_F(HttpContract, AnExceptionFromTheSinkReachesTheCallerAndTheClientGoesOn) {
    test::expect_sink_exception_reaches_the_caller(system_http_client(), site->ports());
}

TEST_F(HttpContract, ServesSeveralThreadsAtOnce) {
    test::expect_several_threads_at_once(system_http_client(), site->ports());
}

}  // namespace
}  // namespace plivora
