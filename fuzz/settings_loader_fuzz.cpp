// The settings file: read from memory, taken into the model, written out and
// read back, which must give the same fields.
#include "Models/config_model.h"
#include "Models/settings_file.h"
#include "memory_file_ops.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wendrel::fuzzing::MemoryFileOps files(data, size);
    const boost::json::object dict = wendrel::load_settings_object("base", files);
    wendrel::ConfigFields fields = wendrel::ConfigModel::fields_from_dict(dict);

    const std::string saved = wendrel::settings_json_text(wendrel::fields_to_dict(fields));
    wendrel::fuzzing::MemoryFileOps saved_file(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size());
    const wendrel::ConfigFields reread =
        wendrel::ConfigModel::fields_from_dict(wendrel::load_settings_object("base", saved_file));
    fields.obs_password.clear();  // the file holds no password
    if (!(reread == fields)) std::abort();
    return 0;
}
