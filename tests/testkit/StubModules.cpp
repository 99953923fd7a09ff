#include "StubModule.h"

// Registered under the nine module names during static initialisation.
namespace {
StubModule g_info(QStringLiteral("info"));
StubModule g_gpio(QStringLiteral("gpio"));
StubModule g_debug(QStringLiteral("debug"));
StubModule g_efuse(QStringLiteral("efuse"));
StubModule g_policy(QStringLiteral("policy"));
StubModule g_ddr(QStringLiteral("ddr"));
StubModule g_sfc(QStringLiteral("sfc"));
StubModule g_mmc(QStringLiteral("mmc"));
StubModule g_nand(QStringLiteral("nand"));
}  // namespace
