// Template part of account.h.
namespace vantor::account {

template <class T, class Read>
AccountApiReply<T> classify_account_reply(const std::string& text, Read read) {
  AccountApiReply<T> reply;
  auto object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) {
    reply.kind = AccountApiReply<T>::RequestFailure;
    reply.error = object.is_discarded() ? "The reply is not JSON" : "The reply is not a JSON object";
    return reply;
  }
  if (auto e = object.find("error"); e != object.end()) {
    if (e->is_string()) {
      reply.kind = AccountApiReply<T>::ErrorText;
      reply.error = e->template get<std::string>();
    } else {
      reply.kind = AccountApiReply<T>::MalformedError;
    }
    return reply;
  }
  auto data = read(object);
  if (!data) {
    reply.kind = AccountApiReply<T>::MalformedData;
    reply.error = data.error().message;
    return reply;
  }
  reply.kind = AccountApiReply<T>::Data;
  reply.data = std::move(*data);
  return reply;
}

}  // namespace vantor::account
