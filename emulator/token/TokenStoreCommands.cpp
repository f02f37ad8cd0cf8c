// Applications, files, containers and certificates:
//
//   80 20  create application: the 80-byte description (name 32, admin PIN
//          16, its tries u32, user PIN 16, its tries u32, create-file rights
//          u32, 4 trailing bytes); needs device authentication (6982)
//   80 22  list of application names   80 24  delete (device authentication)
//   80 26  open by name: 10 bytes, create-file rights u32, admin and user
//          max tries, and the application id at the settings' offset (6 or 8)
//   80 28  close (application id)
//   80 30  create file (P1 P2 application id; name 32, size, read and write
//          rights u32) under the create-file rights
//   80 32  delete file   80 34  list files   80 36  file size and rights
//   80 38  read: application id, offset, length, name length, name
//   80 3A  write: application id, offset, name length, name, length, data
//   80 40  create container (user PIN), 80 42 open: application id, name;
//          the container id (2 bytes)
//   80 44  close   80 46  list   80 48  delete (user PIN)
//   80 4A  container information: type (0 none, 1 RSA, 2 SM2), signing and
//          encryption key bits u32, signing and encryption certificate present
//   80 4C  import certificate (user PIN): ids, kind, length u32, certificate
//   80 4E  export certificate (P1 kind): length u32, certificate
// Lists are names each followed by 00, then one more 00 (an empty list: 00).
#include <algorithm>

#include "emulator/token/TokenCommandSupport.h"

namespace bvemu {
namespace token {

namespace {

// Holds 32 name bytes, a 16-byte admin PIN, its tries (4), a 16-byte user PIN, its tries (4) and
// the create-file rights (4), which makes 76 bytes. createApplication never reads the 4 bytes that
// bring the record to 80.
constexpr size_t kApplicationRecordSize = 80;
constexpr size_t kNameField = 32;
// Holds 32 name bytes plus three u32 fields (size, read rights, write rights), which makes 44
// bytes.
constexpr size_t kFileRecordSize = 44;
// The 4-byte rights and the two one-byte try counts fill bytes 0 to 5. The rest stays zero apart
// from the two id bytes.
constexpr size_t kOpenInfoSize = 10;
// containerName accepts 3 to 66 data bytes: a 2-byte application id, then a name of 1 to 64 bytes.
constexpr size_t kContainerNameMax = 64;
// Codes for the first byte of the 80 4A answer, chosen by containerType.
constexpr uint8_t kContainerNone = 0;
constexpr uint8_t kContainerRsa = 1;
constexpr uint8_t kContainerEcc = 2;

// Cuts the field at its first NUL, so "APP" followed by zero padding gives "APP". A field with no
// NUL is taken whole. A field that starts with 00 gives an empty name, which callers reject or
// fail to find.
std::string nameOf(const Bytes &field) {
    std::string out(field.begin(), field.end());
    const size_t end = out.find('\0');
    return end == std::string::npos ? out : out.substr(0, end);
}

// Names come out in the map's key order, not creation order. For example, the keys "A" and "BC"
// give 41 00 42 43 00 00, and an empty map gives a single 00.
template <typename Map>
Bytes nameList(const Map &map) {
    Bytes out;
    for (const auto &entry : map) {
        out.insert(out.end(), entry.first.begin(), entry.first.end());
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

Application *appByName(TokenState &state, const Bytes &name) {
    const auto found = state.applications.find(nameOf(name));
    return found == state.applications.end() ? nullptr : &found->second;
}

// ---- applications ------------------------------------------------------------------

Response createApplication(TokenState &state, const CommandApdu &apdu) {
    // The length is checked before device authentication, so a wrong-sized record always answers
    // wrong length.
    if (apdu.data.size() != kApplicationRecordSize) return Response::fail(sw::kWrongLength);
    if (!state.deviceAuthenticated) return Response::fail(sw::kNeedPin);
    // The reads' results go unchecked because the fixed 80-byte length already covers the 76 bytes
    // they take.
    FieldReader reader(apdu.data);
    Bytes name, adminPin, userPin;
    uint32_t adminTries = 0, userTries = 0, createRights = 0;
    reader.bytes(kNameField, &name);
    reader.bytes(16, &adminPin);
    reader.u32(&adminTries);
    reader.bytes(16, &userPin);
    reader.u32(&userTries);
    reader.u32(&createRights);
    const std::string text = nameOf(name);
    // A name field that starts with 00 is bad data. Because of this, no application ever has an
    // empty name.
    if (text.empty()) return Response::fail(sw::kBadData);
    if (state.applications.count(text) != 0) return Response::fail(sw::kAppExists);
    state.applications[text] = makeApplication(state, adminPin, adminTries, userPin, userTries, createRights);
    return Response::ok();
}

Response enumApplications(TokenState &state, const CommandApdu &) {
    // The command data is ignored.
    return Response::ok(nameList(state.applications));
}

Response deleteApplication(TokenState &state, const CommandApdu &apdu) {
    if (!state.deviceAuthenticated) return Response::fail(sw::kNeedPin);
    const auto found = state.applications.find(nameOf(apdu.data));
    // Empty data answers the same "not found" as an unknown name.
    if (apdu.data.empty() || found == state.applications.end()) return Response::fail(sw::kAppNotFound);
    state.applications.erase(found);
    return Response::ok();
}

// Opening needs no authentication or PIN. Opening an already open application answers the same
// again.
Response openApp(TokenState &state, const CommandApdu &apdu) {
    Application *app = appByName(state, apdu.data);
    if (apdu.data.empty() || app == nullptr) return Response::fail(sw::kAppNotFound);
    app->open = true;
    Bytes info;
    putBe32(info, app->createFileRights);
    // Only the low byte of each maximum goes out, so 300 tries would be reported as 0x2C.
    info.push_back(static_cast<uint8_t>(app->admin.maxTries));
    info.push_back(static_cast<uint8_t>(app->user.maxTries));
    // Pads to 10 bytes, so the id slot not chosen below stays 00 00.
    info.resize(kOpenInfoSize, 0);
    // A setting of 6 puts the id in bytes 6 and 7; any other value puts it in bytes 8 and 9. For
    // example, id 0x0101 at offset 6 ends the answer with 01 01 00 00.
    const size_t at = state.settings.applicationIdOffset == 6 ? 6 : 8;
    info[at] = static_cast<uint8_t>(app->id >> 8);
    info[at + 1] = static_cast<uint8_t>(app->id);
    return Response::ok(info);
}

// Takes the 2-byte application id, open or not. Closing drops both PIN verifications and closes
// every container, so they must be opened and verified again afterwards.
Response closeApp(TokenState &state, const CommandApdu &apdu) {
    if (apdu.data.size() != 2) return Response::fail(sw::kWrongLength);
    Application *app = state.applicationById(be16(apdu.data.data()));
    if (app == nullptr) return Response::fail(sw::kAppNotFound);
    app->open = false;
    app->clearSecurity();
    for (auto &container : app->containers) container.second.open = false;
    return Response::ok();
}

// ---- files -------------------------------------------------------------------------

// The open application of P1 P2.
Application *fileApplication(TokenState &state, const CommandApdu &apdu, uint16_t *status) {
    // P1 is the high byte and P2 the low byte: P1 01 with P2 02 names application 0x0102. A lookup
    // failure leaves its status in *status.
    return openApplication(state, static_cast<uint16_t>((apdu.p1 << 8) | apdu.p2), status);
}

// The checks run in this order: application, length, empty name, create rights, duplicate name,
// space. So a caller without the rights gets 6982 even for an existing name.
Response createFile(TokenState &state, const CommandApdu &apdu) {
    uint16_t status = sw::kOk;
    Application *app = fileApplication(state, apdu, &status);
    if (app == nullptr) return Response::fail(status);
    if (apdu.data.size() != kFileRecordSize) return Response::fail(sw::kWrongLength);
    FieldReader reader(apdu.data);
    Bytes name;
    TokenFile file;
    uint32_t size = 0;
    reader.bytes(kNameField, &name);
    reader.u32(&size);
    reader.u32(&file.readRights);
    reader.u32(&file.writeRights);
    const std::string text = nameOf(name);
    if (text.empty()) return Response::fail(sw::kBadData);
    if (!app->allows(app->createFileRights)) return Response::fail(sw::kNeedPin);
    if (app->files.count(text) != 0) return Response::fail(sw::kFileExists);
    // A zero-size file always fits. For example, with 1000 bytes of total space and 900 in use, a
    // 200-byte file fails with no space.
    if (state.usedSpace() + size > state.settings.totalSpace) return Response::fail(sw::kNoSpace);
    // The file is zero-filled to its declared size. Writes can never grow it, so this size is
    // fixed for the file's lifetime.
    file.data.assign(size, 0);
    app->files[text] = std::move(file);
    return Response::ok();
}

// The file named by the whole data of a command on P1 P2's application.
TokenFile *namedFile(TokenState &state, const CommandApdu &apdu, uint16_t *status, std::string *name = nullptr) {
    Application *app = fileApplication(state, apdu, status);
    if (app == nullptr) return nullptr;
    const auto found = app->files.find(nameOf(apdu.data));
    if (apdu.data.empty() || found == app->files.end()) {
        *status = sw::kFileNotFound;
        return nullptr;
    }
    // The stored key is copied out because deleteFile erases by name, which would leave the
    // returned pointer dangling.
    if (name) *name = found->first;
    return &found->second;
}

Response deleteFile(TokenState &state, const CommandApdu &apdu) {
    uint16_t status = sw::kOk;
    std::string name;
    TokenFile *file = namedFile(state, apdu, &status, &name);
    if (file == nullptr) return Response::fail(status);
    // namedFile already found this application, so this second lookup cannot return null here.
    Application &app = *fileApplication(state, apdu, &status);
    // Deleting a file is gated by its write rights, not by the create-file rights.
    if (!app.allows(file->writeRights)) return Response::fail(sw::kNeedPin);
    app.files.erase(name);
    return Response::ok();
}

Response enumFiles(TokenState &state, const CommandApdu &apdu) {
    uint16_t status = sw::kOk;
    Application *app = fileApplication(state, apdu, &status);
    if (app == nullptr) return Response::fail(status);
    return Response::ok(nameList(app->files));
}

// Answers 12 bytes: size, read rights and write rights, each as a u32. Reading this information
// needs no rights.
Response fileInfo(TokenState &state, const CommandApdu &apdu) {
    uint16_t status = sw::kOk;
    const TokenFile *file = namedFile(state, apdu, &status);
    if (file == nullptr) return Response::fail(status);
    Bytes info;
    putBe32(info, static_cast<uint32_t>(file->data.size()));
    putBe32(info, file->readRights);
    putBe32(info, file->writeRights);
    return Response::ok(info);
}

// Application id at the head of the data and the file its name field names.
struct FileAccess {
    Application *app = nullptr;
    TokenFile *file = nullptr;
};

// The name is still cut at its first NUL, as for other names.
bool fileAt(TokenState &state, uint16_t appId, const Bytes &name, FileAccess *access, uint16_t *status) {
    access->app = openApplication(state, appId, status);
    if (access->app == nullptr) return false;
    const auto found = access->app->files.find(nameOf(name));
    if (found == access->app->files.end()) {
        *status = sw::kFileNotFound;
        return false;
    }
    access->file = &found->second;
    return true;
}

// The data layout is application id, offset, length, then the name with a 16-bit length. done()
// rejects any trailing bytes.
Response readFile(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t appId = 0, offset = 0, length = 0;
    Bytes name;
    if (!reader.u16(&appId) || !reader.u16(&offset) || !reader.u16(&length) || !reader.prefixed16(&name) ||
        !reader.done())
        return Response::fail(sw::kWrongLength);
    FileAccess access;
    uint16_t status = sw::kOk;
    if (!fileAt(state, appId, name, &access, &status)) return Response::fail(status);
    if (!access.app->allows(access.file->readRights)) return Response::fail(sw::kNeedPin);
    const Bytes &data = access.file->data;
    // An offset equal to the size gives empty data. For a 10-byte file, offset 8 with length 5
    // returns 2 bytes, while offset 11 answers offset overflow.
    if (offset > data.size()) return Response::fail(sw::kOffsetOverflow);
    const size_t n = std::min<size_t>(length, data.size() - offset);
    return Response::ok(Bytes(data.begin() + offset, data.begin() + offset + static_cast<std::ptrdiff_t>(n)));
}

// Unlike reads, writes are never shortened: the whole chunk must fit at the offset.
Response writeFile(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t appId = 0, offset = 0;
    Bytes name, chunk;
    if (!reader.u16(&appId) || !reader.u16(&offset) || !reader.prefixed16(&name) || !reader.prefixed16(&chunk) ||
        !reader.done())
        return Response::fail(sw::kWrongLength);
    FileAccess access;
    uint16_t status = sw::kOk;
    if (!fileAt(state, appId, name, &access, &status)) return Response::fail(status);
    if (!access.app->allows(access.file->writeRights)) return Response::fail(sw::kNeedPin);
    Bytes &data = access.file->data;
    if (offset > data.size()) return Response::fail(sw::kOffsetOverflow);
    // The subtraction cannot wrap because the offset was already checked against the size. For
    // example, with a 10-byte file, offset 8 and 3 bytes fails, while offset 10 with no bytes
    // succeeds.
    if (chunk.size() > data.size() - offset) return Response::fail(sw::kFileSizeOverflow);
    std::copy(chunk.begin(), chunk.end(), data.begin() + offset);
    return Response::ok();
}

// ---- containers --------------------------------------------------------------------

// Application id and a container name (1 to 64 bytes) in the data.
struct NamedContainer {
    Application *app = nullptr;
    std::string name;
};

// The name is set even when the application is not open, but then the result is false with
// openApplication's status. A name starting with 00 comes out empty.
bool containerName(TokenState &state, const CommandApdu &apdu, NamedContainer *named, uint16_t *status) {
    if (apdu.data.size() < 3 || apdu.data.size() > 2 + kContainerNameMax) {
        *status = sw::kWrongLength;
        return false;
    }
    named->app = openApplication(state, be16(apdu.data.data()), status);
    named->name = nameOf(Bytes(apdu.data.begin() + 2, apdu.data.end()));
    return named->app != nullptr;
}

Bytes idBytes(uint16_t id) {
    Bytes out;
    putBe16(out, id);
    return out;
}

// Creating a container needs the user PIN. Ids come from nextContainerId and are not reused after
// a delete. A new container starts out open.
Response createContainer(TokenState &state, const CommandApdu &apdu) {
    NamedContainer named;
    uint16_t status = sw::kOk;
    if (!containerName(state, apdu, &named, &status)) return Response::fail(status);
    if (!named.app->userVerified) return Response::fail(sw::kNeedPin);
    if (named.name.empty()) return Response::fail(sw::kBadData);
    if (named.app->containers.count(named.name) != 0) return Response::fail(sw::kContainerExists);
    Container &container = named.app->containers[named.name];
    container.id = named.app->nextContainerId++;
    container.open = true;
    return Response::ok(idBytes(container.id));
}

// Opening a container needs no PIN and may open an already open container again.
Response openContainerByName(TokenState &state, const CommandApdu &apdu) {
    NamedContainer named;
    uint16_t status = sw::kOk;
    if (!containerName(state, apdu, &named, &status)) return Response::fail(status);
    const auto found = named.app->containers.find(named.name);
    if (found == named.app->containers.end()) return Response::fail(sw::kContainerNotFound);
    found->second.open = true;
    return Response::ok(idBytes(found->second.id));
}

// containerAt takes the ids from the front of the data and, with Needs::Nothing, asks for no PIN.
Response closeContainer(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::Nothing, &status);
    if (!ref) return Response::fail(status);
    ref->container->open = false;
    return Response::ok();
}

Response enumContainers(TokenState &state, const CommandApdu &apdu) {
    // The data is only the 2-byte application id.
    if (apdu.data.size() != 2) return Response::fail(sw::kWrongLength);
    uint16_t status = sw::kOk;
    Application *app = openApplication(state, be16(apdu.data.data()), &status);
    if (app == nullptr) return Response::fail(status);
    return Response::ok(nameList(app->containers));
}

Response deleteContainer(TokenState &state, const CommandApdu &apdu) {
    NamedContainer named;
    uint16_t status = sw::kOk;
    if (!containerName(state, apdu, &named, &status)) return Response::fail(status);
    if (!named.app->userVerified) return Response::fail(sw::kNeedPin);
    const auto found = named.app->containers.find(named.name);
    if (found == named.app->containers.end()) return Response::fail(sw::kContainerNotFound);
    // Both key pairs are cleared before the erase. The container's certificates and session keys
    // leave together with its map entry.
    found->second.signing.clear();
    found->second.exchange.clear();
    named.app->containers.erase(found);
    return Response::ok();
}

// The signing pair decides the type, or the encryption pair when there is no signing pair. So a
// container holding only an SM2 encryption pair reports 2.
uint8_t containerType(const Container &container) {
    const ContainerKey &key = container.signing.present() ? container.signing : container.exchange;
    switch (key.kind) {
        case ContainerKey::Kind::Ecc: return kContainerEcc;
        case ContainerKey::Kind::Rsa: return kContainerRsa;
        case ContainerKey::Kind::None: break;
    }
    return kContainerNone;
}

// Answers 11 bytes: type, signing bits, encryption bits, then one flag each for a signing
// certificate (map key true) and an encryption certificate (map key false).
Response containerInfo(TokenState &state, const CommandApdu &apdu) {
    NamedContainer named;
    uint16_t status = sw::kOk;
    if (!containerName(state, apdu, &named, &status)) return Response::fail(status);
    const auto found = named.app->containers.find(named.name);
    if (found == named.app->containers.end()) return Response::fail(sw::kContainerNotFound);
    const Container &container = found->second;
    Bytes info = {containerType(container)};
    putBe32(info, container.signing.bits());
    putBe32(info, container.exchange.bits());
    info.push_back(container.certificates.count(true) != 0 ? 1 : 0);
    info.push_back(container.certificates.count(false) != 0 ? 1 : 0);
    return Response::ok(info);
}

Response importCertificate(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::UserPin, &status);
    if (!ref) return Response::fail(status);
    uint8_t kind = 0;
    Bytes certificate;
    // An empty certificate is reported as wrong length, not as bad data.
    if (!reader.u8(&kind) || !reader.prefixed32(&certificate) || !reader.done() || certificate.empty())
        return Response::fail(sw::kWrongLength);
    // The new certificate's full size counts against the free space.
    if (state.usedSpace() + certificate.size() > state.settings.totalSpace) return Response::fail(sw::kNoSpace);
    // Any non-zero kind stores the signing certificate. A second import of the same kind replaces
    // the first.
    ref->container->certificates[kind != 0] = std::move(certificate);
    return Response::ok();
}

Response exportCertificate(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::Nothing, &status);
    if (!ref) return Response::fail(status);
    // The kind comes from P1, not from the data. Non-zero means signing.
    const auto found = ref->container->certificates.find(apdu.p1 != 0);
    if (found == ref->container->certificates.end()) return Response::fail(sw::kNoCertificate);
    Bytes out;
    putBe32(out, static_cast<uint32_t>(found->second.size()));
    out.insert(out.end(), found->second.begin(), found->second.end());
    return Response::ok(out);
}

}  // namespace

// Each handler goes into the table under its INS byte, replacing whatever that slot held before.
void installStoreCommands(TokenCommands &commands) {
    commands[0x20] = createApplication;
    commands[0x22] = enumApplications;
    commands[0x24] = deleteApplication;
    commands[0x26] = openApp;
    commands[0x28] = closeApp;
    commands[0x30] = createFile;
    commands[0x32] = deleteFile;
    commands[0x34] = enumFiles;
    commands[0x36] = fileInfo;
    commands[0x38] = readFile;
    commands[0x3A] = writeFile;
    commands[0x40] = createContainer;
    commands[0x42] = openContainerByName;
    commands[0x44] = closeContainer;
    commands[0x46] = enumContainers;
    commands[0x48] = deleteContainer;
    commands[0x4A] = containerInfo;
    commands[0x4C] = importCertificate;
    commands[0x4E] = exportCertificate;
}

}  // namespace token
}  // namespace bvemu
