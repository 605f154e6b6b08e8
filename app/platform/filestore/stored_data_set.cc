// The one place that tells the stores apart by how a data set is named.
#include "app/platform/filestore/stored_data_set.h"

#include "app/platform/filestore/keyed_data_set.h"
#include "app/platform/filestore/pg_data_set.h"

namespace quorvane::filestore {

Status LocateDataSet(std::string_view where, std::unique_ptr<StoredDataSet>* out) {
  out->reset();
  if (IsPgUri(where)) return LocatePgDataSet(where, out);
  *out = LocateKeyedFile(std::string(where));
  return Status::Ok();
}

}  // namespace quorvane::filestore
