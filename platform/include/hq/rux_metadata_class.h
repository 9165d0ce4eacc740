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
inline constexpr uint16_t kMetadataSlotFindObject = 3;  // the update service's find by name
inline constexpr uint16_t kMetadataSlotBeginUpdate = 4;
inline constexpr uint16_t kMetadataSlotSetAttribute = 5;
inline constexpr uint16_t kMetadataSlotEndUpdate = 6;

inline constexpr std::array<RuxMethodDesc, 7> kMetadataServerMethods = {{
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
    // (repository, type, name, out id): the id of the first object of `type` whose Name is
    // `name` (exactly); HQ_E_METADATA_NOT_FOUND when there is none.
    {"MetadataObjects.FindObject",
     "FindObject",
     false,
     RuxStubVariant::kPlain,
     RuxTraceForm::kFull,
     {{{" repository=", RUX_ARG_STRING},
       {" type=", RUX_ARG_STRING},
       {" name=", RUX_ARG_STRING},
       {" id=", RUX_ARG_STRING_OUT}}}},
    // (repository, out update): an update of the repository as it stands now, for a caller
    // granted write-metadata on it; the handle names it in the calls below, on this session only.
    {"MetadataObjects.BeginUpdate",
     "BeginUpdate",
     false,
     RuxStubVariant::kPlain,
     RuxTraceForm::kFull,
     {{{" repository=", RUX_ARG_STRING}, {" update=", RUX_ARG_I32_OUT}}}},
    // (update, type, id, attribute, value): sets (or adds) an attribute of an object of the update.
    {"MetadataObjects.SetAttribute",
     "SetAttribute",
     false,
     RuxStubVariant::kPlain,
     RuxTraceForm::kFull,
     {{{" update=", RUX_ARG_I32},
       {" type=", RUX_ARG_STRING},
       {" id=", RUX_ARG_STRING},
       {" attribute=", RUX_ARG_STRING},
       {" value=", RUX_ARG_STRING}}}},
    // (update, commit): ends the update; with commit 1 its changes replace the repository file
    // (docs/metadata.md, "Updates"), with 0 they are dropped.
    {"MetadataObjects.EndUpdate",
     "EndUpdate",
     false,
     RuxStubVariant::kPlain,
     RuxTraceForm::kFull,
     {{{" update=", RUX_ARG_I32}, {" commit=", RUX_ARG_I32}}}},
}};

// Both interfaces list every method, in slot order.
inline constexpr std::array<RuxEntryDesc, kRuxMaxOwnEntries> kMetadataServerEntries = {{
    {kRuxFirstMethodIndex, kMetadataSlotGetObjects},
    {kRuxFirstMethodIndex + 1, kMetadataSlotGetObject},
    {kRuxFirstMethodIndex + 2, kMetadataSlotIssueLogin},
    {kRuxFirstMethodIndex + 3, kMetadataSlotFindObject},
    {kRuxFirstMethodIndex + 4, kMetadataSlotBeginUpdate},
    {kRuxFirstMethodIndex + 5, kMetadataSlotSetAttribute},
    {kRuxFirstMethodIndex + 6, kMetadataSlotEndUpdate}}};

inline constexpr std::array<RuxInterfaceDesc, 2> kMetadataServerInterfaces = {{
    {"MetadataObjects", 0, kRuxMetadataIid, false, -1,
     kMetadataServerEntries},
    {"LbMetadataObjects", 0, kLbMetadataIid, false, -1,
     kMetadataServerEntries},
}};

inline constexpr RuxClassDesc kMetadataServerClass = {
    "MetadataServer", kMetadataServerClsid, kMetadataServerMethods, kMetadataServerInterfaces};

}  // namespace hq
