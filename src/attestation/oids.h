/*
 * Holds the ASN.1 object identifiers as shared constants that the parsing and checking code
 * compares decoded identifiers with; the three SHA entries are digest algorithms, and the others
 * name CMS content types or signed attribute types.
 */
#pragma once
// The object identifiers the time-stamp code reads and writes.

#include "der/reader.h"

namespace vesk::oid {

inline const der::ObjectIdentifier kSignedData{{1, 2, 840, 113549, 1, 7, 2}};
inline const der::ObjectIdentifier kContentType{{1, 2, 840, 113549, 1, 9, 3}};
inline const der::ObjectIdentifier kMessageDigest{{1, 2, 840, 113549, 1, 9, 4}};
inline const der::ObjectIdentifier kSigningCertificate{{1, 2, 840, 113549, 1, 9, 16, 2, 12}};
inline const der::ObjectIdentifier kSigningCertificateV2{{1, 2, 840, 113549, 1, 9, 16, 2, 47}};
inline const der::ObjectIdentifier kCtTSTInfo{{1, 2, 840, 113549, 1, 9, 16, 1, 4}};
inline const der::ObjectIdentifier kSHA256{{2, 16, 840, 1, 101, 3, 4, 2, 1}};
inline const der::ObjectIdentifier kSHA384{{2, 16, 840, 1, 101, 3, 4, 2, 2}};
inline const der::ObjectIdentifier kSHA512{{2, 16, 840, 1, 101, 3, 4, 2, 3}};

}  // namespace vesk::oid
