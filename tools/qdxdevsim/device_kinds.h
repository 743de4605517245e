// What each device kind is: the login facts it reports by default, the reader the module picks
// for those facts, the sound codec the module then assumes, and the command sequence it runs.
// The product texts come from device/product_table.h, the table the module's login reads, so the
// simulated device is one the module knows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qdxdevsim/sim_options.h"

namespace qdxdevsim {

// The login facts a device reports.
struct DeviceIdentity {
    std::string strProductId;
    std::string strProductMinor;  // empty: no Product-ID-Minor line
    std::string strProductName;
    std::string strFirmware;
};

const char* KindName(DeviceKind eKind);
bool ParseKind(const std::string& s, DeviceKind* peKind);

DeviceIdentity DefaultIdentity(DeviceKind eKind);

// The product code the module's product table gives (17, or 22 under the hybrid word, when no
// row matches).
uint16_t ProductCodeOf(const std::string& strId, const std::string& strMinor);
// The device family of a product code (0 to 4).
int FamilyOfCode(uint16_t wCode);
// The reader kind the module chooses for these facts: code 31 or the Fjel word, the Gorm word,
// family 2, the extension-record word, otherwise the default reader.
DeviceKind ReaderKindFor(uint16_t wCode, const std::string& strProductName);
// The sound codec byte the module gives a download of this product name: the Gorm word 7, the
// Fjel word 9, the extension-record word 6, otherwise 3.
uint8_t ClientAudioCodec(const std::string& strProductName);

// Bytes the kind's reader holds before it looks at a packet head: what a trailer must bring so
// the stream's last packet completes.
int ParseThreshold(DeviceKind eKind);
bool IsTarnKind(DeviceKind eKind);  // every kind but Hask: form POSTs under /cgi-bin/
// Whether sound frames go out: --audio send or drop, or by default for every kind but dw, whose
// readers take sound behind a picture for pictures.
bool SendsAudio(const SimOptions& opt);

// The requests of one download session, in the order the module sends them.
std::vector<std::string> RequestScript(DeviceKind eKind, uint16_t wProductCode);

}  // namespace qdxdevsim
