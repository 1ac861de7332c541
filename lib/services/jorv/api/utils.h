// The writers of the request path: parameters into query and header maps,
// media-type selection, request bodies and multipart forms.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/services/jorv/api/value.h"
#include "lib/support/error.h"

namespace jorv_service::api {

// Query or form parameters: the values of each key in order (url.Values).
using QueryValues = std::map<std::string, std::vector<std::string>>;
// Header parameters: one value per name.
using HeaderParams = std::map<std::string, std::string>;

// The text of a path parameter: a value's default text form; for a
// reference to a query model its map's entry under `key` ("<nil>" when
// there is none); for any other reference the empty text.
std::string parameterValueToString(const Value& value, std::string_view key);

// Writes `value` under `key`: scalars as their text (floats in the shortest
// single-precision form), references as what they refer to, lists element
// by element (key[i] with the style "deepObject"), maps and query models
// entry by entry as key[entry], points in time in RFC 3339 form, anything
// else as its type name and " value". A query key gets a further value,
// or, with the collection format "csv", its first value extended by ","
// and the text; a header gets the text as its one value.
void parameterAddToHeaderOrQuery(QueryValues& target, const std::string& key, const Value& value,
                                 std::string_view style, std::string_view collection);
void parameterAddToHeaderOrQuery(HeaderParams& target, const std::string& key, const Value& value,
                                 std::string_view style, std::string_view collection);

// "application/json" when the list holds it (in any case), else the first
// entry (Content-Type) or all entries joined by "," (Accept); empty for an
// empty list.
std::string selectHeaderContentType(const std::vector<std::string>& types);
std::string selectHeaderAccept(const std::vector<std::string>& types);

// No value; a null reference, list, map or function; an array of zero
// elements.
bool IsNil(const Value& value);

// The body bytes: a stream read to its end, bytes and texts as they are, a
// reference to a text as that text, otherwise the JSON text and a line end
// when the content type is a JSON type. Nothing else has a body form:
// "invalid body type %s\n".
support::Expected<std::string> setBody(const Value& body, std::string_view contentType);

// "application/json; charset=utf-8" for records, maps, references and
// lists, "text/plain; charset=utf-8" for texts, the sniffed type for bytes.
std::string detectContentType(const Value& body);

// A multipart/form-data body with a random boundary.
class MultipartWriter {
 public:
  MultipartWriter();
  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=" and the boundary.
  std::string FormDataContentType() const;
  void WriteField(std::string_view name, std::string_view value);
  // Starts a file part (application/octet-stream); its content follows.
  void CreateFormFile(std::string_view field, std::string_view filename);
  void Write(std::string_view content) { body_ += content; }
  // Ends the body and returns it.
  std::string Close();

 private:
  void createPart(const std::vector<std::pair<std::string, std::string>>& headers);
  std::string boundary_;
  std::string body_;
};

// Adds the file at `path` (cleaned) as a file part named `field`, with the
// path's last element as file name: "open %s: %s", "read %s: %s".
support::Error addFile(MultipartWriter& writer, std::string_view field, std::string_view path);

}  // namespace jorv_service::api
