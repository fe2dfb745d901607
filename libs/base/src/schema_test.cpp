// test-label: wire
// The peer schema as compiled: its serialized descriptor and the shape of its types.
#include "proto/message.pb.h"
#include "proto/rendezvous.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;

const FileDescriptor* peer_file() { return zqh::Message::descriptor()->file(); }

// The descriptor as protoc --descriptor_set_out writes it: with JSON names, no source info.
FileDescriptorProto peer_file_proto() {
  FileDescriptorProto proto;
  peer_file()->CopyTo(&proto);
  peer_file()->CopyJsonNameTo(&proto);
  return proto;
}

TEST(PeerSchema, SerializedDescriptorHasTheAgreedSizeAndHeader) {
  FileDescriptorProto proto = peer_file_proto();
  EXPECT_EQ(proto.SerializeAsString().size(), 21316u);
  EXPECT_EQ(proto.name(), "message.proto");
  EXPECT_EQ(proto.package(), "zqh");
  EXPECT_EQ(proto.syntax(), "proto3");
  EXPECT_EQ(proto.dependency_size(), 0);
  EXPECT_FALSE(proto.has_options());
  EXPECT_EQ(proto.service_size(), 0);
}

TEST(PeerSchema, CountsOfMessagesFieldsOneofsAndEnums) {
  const FileDescriptor* file = peer_file();
  ASSERT_EQ(file->message_type_count(), 113);
  EXPECT_EQ(file->message_type(0)->name(), "EncodedVideoFrame");
  EXPECT_EQ(file->message_type(112)->name(), "Message");

  int fields = 0, oneofs = 0, nested_enums = 0, repeated = 0, oneof_members = 0, empty = 0;
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* m = file->message_type(i);
    EXPECT_EQ(m->nested_type_count(), 0) << m->name();
    fields += m->field_count();
    oneofs += m->real_oneof_decl_count();
    nested_enums += m->enum_type_count();
    if (m->field_count() == 0) ++empty;
    for (int o = 0; o < m->real_oneof_decl_count(); ++o) {
      EXPECT_EQ(m->oneof_decl(o)->name(), "union") << m->name();
    }
    for (int f = 0; f < m->field_count(); ++f) {
      if (m->field(f)->is_repeated()) ++repeated;
      if (m->field(f)->real_containing_oneof()) ++oneof_members;
    }
  }
  EXPECT_EQ(fields, 452);
  EXPECT_EQ(oneofs, 17);
  EXPECT_EQ(repeated, 17);
  EXPECT_EQ(oneof_members, 135);
  EXPECT_EQ(empty, 4);
  EXPECT_EQ(file->enum_type_count(), 6);
  EXPECT_EQ(nested_enums, 6);
}

TEST(PeerSchema, DeclarationOrderReservedNumberAndJsStringOptions) {
  const Descriptor* login = zqh::LoginRequest::descriptor();
  std::vector<int> numbers;
  for (int f = 0; f < login->field_count(); ++f) numbers.push_back(login->field(f)->number());
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 15, 16, 9, 10, 11, 12, 13, 14, 17, 18,
                                       19, 100}));

  const Descriptor* redirect = zqh::QvSessionRedirect::descriptor();
  ASSERT_EQ(redirect->reserved_range_count(), 1);
  EXPECT_EQ(redirect->reserved_range(0)->start, 2);
  EXPECT_EQ(redirect->reserved_range(0)->end, 3);

  for (const FieldDescriptor* f : {zqh::CursorData::descriptor()->FindFieldByName("id"),
                                   zqh::Message::descriptor()->FindFieldByName("cursor_id")}) {
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->options().jstype(), google::protobuf::FieldOptions::JS_STRING) << f->full_name();
  }
  EXPECT_EQ(zqh::Message::descriptor()->FindFieldByName("cursor_id")->json_name(), "cursorId");
}

TEST(PeerSchema, EnumsKeepTheirNumberingGaps) {
  const FileDescriptor* file = peer_file();
  std::vector<std::string> top;
  for (int i = 0; i < file->enum_type_count(); ++i) top.push_back(file->enum_type(i)->name());
  EXPECT_EQ(top, (std::vector<std::string>{"Chroma", "KeyboardMode", "ControlKey", "ClipboardFormat",
                                           "FileType", "ImageQuality"}));
  EXPECT_EQ(zqh::ControlKey_descriptor()->value_count(), 82);
  EXPECT_EQ(zqh::ControlKey_descriptor()->FindValueByNumber(80), nullptr);
  EXPECT_EQ(zqh::ControlKey_descriptor()->FindValueByNumber(101)->name(), "LockScreen");
  EXPECT_EQ(zqh::ClipboardFormat_descriptor()->FindValueByNumber(22)->name(), "ImagePng");
  EXPECT_EQ(zqh::ImageQuality_descriptor()->FindValueByNumber(1), nullptr);
  EXPECT_NE(file->FindEnumTypeByName("FileType"), nullptr);
  EXPECT_EQ(zqh::FileTransferSendRequest_FileType_descriptor()->full_name(),
            "zqh.FileTransferSendRequest.FileType");
}

TEST(PeerSchema, EnumRegistryOrderAndLookups) {
  const FileDescriptor* file = peer_file();
  std::vector<std::string> order;
  for (int i = 0; i < file->enum_type_count(); ++i) order.push_back(file->enum_type(i)->name());
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* m = file->message_type(i);
    for (int e = 0; e < m->enum_type_count(); ++e) order.push_back(m->name() + "." + m->enum_type(e)->name());
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "Chroma", "KeyboardMode", "ControlKey", "ClipboardFormat", "FileType",
                       "ImageQuality", "FileTransferSendRequest.FileType", "PermissionInfo.Permission",
                       "SupportedDecoding.PreferCodec", "OptionMessage.BoolOption",
                       "BackNotification.BlockInputState", "BackNotification.PrivacyModeState"}));

  const auto* pool = file->pool();
  EXPECT_NE(pool->FindEnumTypeByName("zqh.FileTransferSendRequest.FileType"),
            pool->FindEnumTypeByName("zqh.FileType"));
  EXPECT_EQ(pool->FindMessageTypeByName("zqh.Message"), file->message_type(112));
  EXPECT_EQ(pool->FindMessageTypeByName("zqh.NoSuchMessage"), nullptr);
}

TEST(PeerSchema, ReflectionReadsEnumsAndOneofMembers) {
  zqh::Clipboard clip;
  const auto* format = zqh::Clipboard::descriptor()->FindFieldByName("format");
  const auto* reflection = clip.GetReflection();
  EXPECT_FALSE(reflection->HasField(clip, format));
  clip.set_format(zqh::ImagePng);
  EXPECT_EQ(reflection->GetEnum(clip, format)->type(), zqh::ClipboardFormat_descriptor());
  EXPECT_EQ(reflection->GetEnumValue(clip, format), 22);
  reflection->SetEnumValue(&clip, format, 5);  // undeclared, kept as it came
  EXPECT_EQ(reflection->GetEnumValue(clip, format), 5);

  zqh::KeyEvent key;
  key.set_chr(65);
  const auto* control_key = zqh::KeyEvent::descriptor()->FindFieldByName("control_key");
  EXPECT_FALSE(key.GetReflection()->HasField(key, control_key));
  key.GetReflection()->SetEnumValue(&key, control_key, zqh::Alt);
  EXPECT_EQ(key.union_case(), zqh::KeyEvent::kControlKey);
  EXPECT_FALSE(key.has_chr());
}

TEST(RendezvousSchema, EnvelopeMembersAndSignedRecords) {
  const Descriptor* envelope = zqh::RendezvousMessage::descriptor();
  EXPECT_EQ(envelope->field_count(), 24);
  EXPECT_EQ(envelope->field(0)->number(), 6);
  EXPECT_EQ(envelope->FindFieldByName("hc")->message_type(), zqh::HealthCheck::descriptor());
  EXPECT_EQ(zqh::SignedIdentity::descriptor()->field_count(), 4);
  EXPECT_EQ(zqh::KeyExchangeParams::descriptor()->field_count(), 2);
}

}  // namespace
