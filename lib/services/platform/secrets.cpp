// Clearing login secrets in user records.
#include "lib/services/platform/secrets.h"

namespace platform_service {

namespace {

template <class Record>
void clearEach(models::RecordList<Record>& list) {
  if (!list) return;
  for (auto& record : *list) {
    if (record) ClearLoginSecrets(*record);
  }
}

}  // namespace

void ClearLoginSecrets(models::ApiauthUser& user) {
  if (!user.Logins) return;
  for (auto& login : *user.Logins) {
    if (!login) continue;
    login->Password.clear();
    login->Salt.clear();
  }
}

void ClearLoginSecrets(models::RecordList<models::ApiauthUser>& users) { clearEach(users); }

void ClearLoginSecrets(models::AuthTeam& team) {
  clearEach(team.Users);
  if (team.Organization) clearEach(team.Organization->Teams);
}

void ClearLoginSecrets(models::AuthOrganization& organization) {
  clearEach(organization.Teams);
  clearEach(organization.ChildOrganizations);
}

void ClearPropertySecrets(models::APIProperty& property) {
  property.Credential.reset();
  if (!property.IsSecret) return;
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
  if (property.Property) ClearPropertySecrets(*property.Property);
  if (!property.Tree || !property.Tree->Properties) return;
  for (auto& p : *property.Tree->Properties) {
    if (p) ClearPropertySecrets(*p);
  }
}

}  // namespace platform_service
