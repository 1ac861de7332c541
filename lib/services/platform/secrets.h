// Clearing secrets out of API records before they reach the assistant: the
// password and salt of every login, credential values, and the values of
// properties marked secret.
#pragma once

#include "lib/services/platform/api/models/models.h"

namespace platform_service {

// Each overload clears every login it reaches: a user's own logins, the
// users of a team, and the teams (also those of nested organizations) of an
// organization. Null entries are left as they are.
void ClearLoginSecrets(models::ApiauthUser& user);
void ClearLoginSecrets(records::RecordList<models::ApiauthUser>& users);
void ClearLoginSecrets(models::AuthTeam& team);
void ClearLoginSecrets(models::AuthOrganization& organization);

// A property's credential is dropped (written as null); a property marked
// secret also loses its value (every value member null). Name, flags and
// the rest stay, so the assistant sees that the property exists.
void ClearPropertySecrets(models::APIProperty& property);
// The property of an extended property and those of its property set.
void ClearPropertySecrets(models::APIExtendedProperty& property);
// Every property of an endpoint as above; null entries stay null.
void ClearEndpointSecrets(models::EndpointEndpoint& endpoint);

}  // namespace platform_service
