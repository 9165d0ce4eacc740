// The metadata server's class as it is called remotely: the runtime's metadata client calls it,
// services/metaserver serves it, and hqcall-style proxies read it. One object answers both
// metadata interface identifiers with the same methods.
#pragma once

#include <array>

#include "hq/rux_class_desc.h"
#include "hq/rux_metadata.h"

namespace hq {

inline constexpr RuxUuid kMetadataServerClsid =
    ruxUuidFromText("87A55872-9290-436D-8711-ADB22C84433A");

// Slots of the class.
inline constexpr uint16_t kMetadataSlotGetObjects = 0;  // the query of the metadata interface
inline constexpr uint16_t kMetadataSlotGetObject = 1;   // the object service's read
inline constexpr uint16_t kMetadataSlotIssueLogin = 2;  // a one-time login for a reader

inline constexpr std::array<RuxMethodDesc, 3> kMetadataServerMethods = {{
    // (repository, type, out answer, namespace, flags, options, out errorCount): the answer of
    // docs/metadata.md, "Answers"; errorCount 0 when the query was read.
    {"MetadataObjects.GetMetadataObjects",
     "GetMetadataObjects",
     false,
     RuxStubVariant::kPlain,
     RuxTraceForm::kFull,
     {{{" repository=", RUX_ARG_STRING},
       {" type=", RUX_ARG_STRING},
       {" answer=", RUX_ARG_STRING_OUT},
       {" nameSpace=", RUX_ARG_STRING},
       {" flags=", RUX_ARG_I32},
       {" options=", RUX_ARG_STRING},
       {" errorCount=", RUX_ARG_I32_OUT}}}},
    // (repository, type, id, out answer): one object with the objects its associations list,
    // docs/metadata.md, "Object reads"; the call fails with HQ_E_METADATA_NOT_FOUND when the
    // repository holds no such object.
    {"MetadataObjects.GetObject",
     "GetObject",
     false,
     RuxStubVariant::kPlain,
     RuxTraceForm::kFull,
     {{{" repository=", RUX_ARG_STRING},
       {" type=", RUX_ARG_STRING},
       {" id=", RUX_ARG_STRING},
       {" answer=", RUX_ARG_STRING_OUT}}}},
    // (repository, user, out loginUser, out password): a login good for one session opening of
    // `user`, a reader of the repository, within a bounded time; only a caller who administers
    // the repository is answered. Its values are never traced.
    {"MetadataObjects.IssueOneTimeLogin",
     "IssueOneTimeLogin",
     false,
     RuxStubVariant::kPlain,
     RuxTraceForm::kHidden,
     {{{" repository=", RUX_ARG_STRING},
       {" user=", RUX_ARG_STRING},
       {" loginUser=", RUX_ARG_STRING_OUT},
       {" password=", RUX_ARG_STRING_OUT}}}},
}};

inline constexpr std::array<RuxInterfaceDesc, 2> kMetadataServerInterfaces = {{
    {"MetadataObjects", 0, kRuxMetadataIid, false, -1,
     {{{kRuxFirstMethodIndex, kMetadataSlotGetObjects},
       {kRuxFirstMethodIndex + 1, kMetadataSlotGetObject},
       {kRuxFirstMethodIndex + 2, kMetadataSlotIssueLogin}}}},
    {"LbMetadataObjects", 0, kLbMetadataIid, false, -1,
     {{{kRuxFirstMethodIndex, kMetadataSlotGetObjects},
       {kRuxFirstMethodIndex + 1, kMetadataSlotGetObject},
       {kRuxFirstMethodIndex + 2, kMetadataSlotIssueLogin}}}},
}};

inline constexpr RuxClassDesc kMetadataServerClass = {
    "MetadataServer", kMetadataServerClsid, kMetadataServerMethods, kMetadataServerInterfaces};

}  // namespace hq
