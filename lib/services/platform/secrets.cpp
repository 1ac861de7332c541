// Clearing secrets out of API records.
#include "lib/services/platform/secrets.h"

namespace platform_service {

namespace {

// Clears each record of the list that is there; null entries stay.
template <class Record, class Clear>
void clearEach(records::RecordList<Record>& list, Clear clear) {
  if (!list) return;
  for (auto& record : *list) {
    if (record) clear(*record);
  }
}

// These four wrappers give clearEach one definite function each. ClearLoginSecrets and
// ClearPropertySecrets are overloaded, so their bare names could not be deduced as its Clear
// argument.
void clearUser(models::ApiauthUser& user) { ClearLoginSecrets(user); }
void clearTeam(models::AuthTeam& team) { ClearLoginSecrets(team); }
void clearOrganization(models::AuthOrganization& organization) { ClearLoginSecrets(organization); }
void clearProperty(models::APIProperty& property) { ClearPropertySecrets(property); }

}  // namespace

void ClearLoginSecrets(models::ApiauthUser& user) {
  // Only password and salt are emptied; the login itself stays, with its email.
  clearEach(user.Logins, [](models::AuthLogin& login) {
    login.Password.clear();
    login.Salt.clear();
  });
}

void ClearLoginSecrets(records::RecordList<models::ApiauthUser>& users) { clearEach(users, clearUser); }

void ClearLoginSecrets(models::AuthTeam& team) {
  clearEach(team.Users, clearUser);
  if (team.Organization) clearEach(team.Organization->Teams, clearTeam);
}

void ClearLoginSecrets(models::AuthOrganization& organization) {
  clearEach(organization.Teams, clearTeam);
  // Nested organizations come back to this overload through clearOrganization, so the walk goes
  // down level by level until a list is absent or empty.
  clearEach(organization.ChildOrganizations, clearOrganization);
}

void ClearPropertySecrets(models::APIProperty& property) {
  // This comes before the check of the flag because a credential is dropped from plain properties
  // too.
  property.Credential.reset();
  if (!property.IsSecret) return;
  // The value may sit in whichever of these members fits its type, so each is reset by name. A new
  // value member needs its own line here, or a secret would pass through it.
  property.Bool.reset();
  property.Data.reset();
  property.Double.reset();
  property.Float.reset();
  property.Int32.reset();
  property.Int64.reset();
  property.String.reset();
  property.StringList.reset();
  property.Uint32.reset();
  property.Uint64.reset();
}

void ClearPropertySecrets(models::APIExtendedProperty& property) {
  // The single property and the property set are independent: either, both or neither may be
  // present.
  if (property.Property) ClearPropertySecrets(*property.Property);
  if (property.Tree) clearEach(property.Tree->Properties, clearProperty);
}

void ClearEndpointSecrets(models::EndpointEndpoint& endpoint) { clearEach(endpoint.Properties, clearProperty); }

}  // namespace platform_service
