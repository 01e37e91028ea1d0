// Values: building, finding, copying, comparing and freeing them, and their storage.
#include <climits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json_testing.h"

namespace {

using json::Order;
using json::Type;
using json::Value;
using json_testing::rewrite;

TEST(JsonValue, FindLastSeesWhatALaterKeyWinsReaderSees) {
  const char* text = "{\"port\":1,\"secret\":\"s\",\"port\":2,\"only\":[3]}";
  auto written = json::parse(text, Order::as_written);
  auto canonical = json::parse(text);
  ASSERT_TRUE(written && canonical);
  for (Value* v : {&*written, &*canonical}) {
    ASSERT_NE(v->find_last("port"), nullptr);
    EXPECT_EQ(v->find_last("port")->as_int64(), 2);
    EXPECT_EQ(v->find_last("only")->as_array().size(), 1u);
    EXPECT_EQ(v->find_last("por"), nullptr);
    EXPECT_EQ(v->find_last(""), nullptr);
  }
  // The member itself, changeable in place.
  *written->find_last("port") = Value(3);
  EXPECT_EQ(json::write(*written), "{\"port\":1,\"secret\":\"s\",\"port\":3,\"only\":[3]}");
  EXPECT_EQ(Value::array().find_last("a"), nullptr);
  EXPECT_EQ(Value("port").find_last("port"), nullptr);
  EXPECT_EQ(Value::object().find_last("port"), nullptr);
}

TEST(JsonValue, BuildFindSetAndEquality) {
  Value o = Value::object();
  o.set("b", 1);
  o.set("\xC3\xA9", "e");
  o.set("a", Value::array());
  o.set("b", 2.5);
  o.find("a")->as_array().push_back(Value(nullptr));
  o.find("a")->as_array().push_back(Value(7));
  EXPECT_EQ(json::write(o), "{\"a\":[null,7],\"b\":2.5,\"\xC3\xA9\":\"e\"}");
  EXPECT_EQ(o.find("c"), nullptr);
  EXPECT_EQ(Value(1).find("a"), nullptr);
  EXPECT_EQ(o, *json::parse(json::write(o)));

  Value copy = o;
  EXPECT_EQ(copy, o);
  copy.set("b", 3);
  EXPECT_NE(copy, o);
  EXPECT_NE(Value(1), Value(std::uint64_t{1}));  // same number, other type
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(0.0), Value(-0.0));
  EXPECT_NE(*json::parse("[1,[2]]"), *json::parse("[1,[3]]"));
  EXPECT_NE(*json::parse("{\"a\":1}"), *json::parse("{\"b\":1}"));

  // Assigning a value its own part keeps the part.
  Value nest = *json::parse("{\"x\":{\"y\":[1,2]}}");
  nest = std::move(*nest.find("x"));
  EXPECT_EQ(json::write(nest), "{\"y\":[1,2]}");
  nest = *nest.find("y");
  EXPECT_EQ(json::write(nest), "[1,2]");

  // Every integer type makes a number, whatever the platform calls its 64-bit types.
  EXPECT_EQ(Value(std::size_t{5}).type(), Type::uint64);
  EXPECT_EQ(Value(5u).type(), Type::uint64);
  EXPECT_EQ(Value(5L).as_int64(), 5);
  EXPECT_EQ(Value(-5LL).as_int64(), -5);
  EXPECT_EQ(Value(std::uint16_t{65535}).as_uint64(), 65535u);
  EXPECT_EQ(Value(true).type(), Type::boolean);
  EXPECT_EQ(json::write(Value(ULLONG_MAX)), "18446744073709551615");

  EXPECT_THROW(Value(1).as_string(), std::logic_error);
  EXPECT_THROW(Value("s").as_int64(), std::logic_error);
  EXPECT_THROW(Value(std::uint64_t{1}).as_int64(), std::logic_error);
  EXPECT_THROW(Value::array().set("a", 1), std::logic_error);
}

TEST(JsonValue, DeepHandBuiltDocumentsDoNotRecurse) {
  // Far deeper than the reader allows: copying, comparing, writing and freeing must all
  // work without the call stack growing with the depth.
  const int depth = 200000;
  Value root = Value::array();
  Value* at = &root;
  for (int i = 0; i < depth; ++i) {
    at->as_array().push_back(i % 2 ? Value::array() : Value::object());
    at->as_array().push_back(Value(i));
    Value& child = at->as_array().front();
    if (child.is_object()) {
      child.set("k", Value::array());
      at = child.find("k");
    } else {
      at = &child;
    }
  }
  Value copy = root;
  EXPECT_EQ(copy, root);
  const std::string text = json::write(root);
  EXPECT_EQ(json::write(copy), text);
  EXPECT_FALSE(json::parse(text).has_value());  // over the depth limit
}

TEST(JsonValue, ValuesMadeOnOneThreadAndFreedOnAnother) {
  // Each thread reads its own documents while the main thread frees what the others
  // made, so that value storage changes hands between threads.
  std::vector<std::vector<Value>> made(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < made.size(); ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < 2000; ++i) {
        auto v = json::parse("{\"k\":[\"a string longer than sixteen bytes\",{\"x\":\"y\"}],\"n\":" +
                             std::to_string(i) + "}");
        if (v) made[t].push_back(std::move(*v));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t t = 0; t < made.size(); ++t) {
    ASSERT_EQ(made[t].size(), 2000u);
    EXPECT_EQ(json::write(made[t][1999]),
              "{\"k\":[\"a string longer than sixteen bytes\",{\"x\":\"y\"}],\"n\":1999}");
  }
  made.clear();
  // The main thread now reuses what it freed.
  EXPECT_EQ(rewrite("[\"again\",{\"x\":[1]}]"), "[\"again\",{\"x\":[1]}]");
}

TEST(JsonValue, SmallContainersOfEverySizeKeepTheirOwnEntries) {
  // The entries of small arrays and objects live in storage recycled by size. Containers
  // of neighbouring sizes, grown entry by entry or reserved exactly, some freed and made
  // again in between, must never share storage.
  auto make = [](std::size_t n, bool reserve) {
    Value a = Value::array();
    Value o = Value::object();
    if (reserve) {
      a.as_array().reserve(n);
      o.as_object().reserve(n);
    }
    for (std::size_t i = 0; i < n; ++i) {
      a.as_array().push_back(Value(n * 100 + i));
      o.set(std::string(1, static_cast<char>('a' + i)), Value(i));
    }
    json::Array pair;
    pair.push_back(std::move(a));
    pair.push_back(std::move(o));
    return Value(std::move(pair));
  };
  auto expected = [](std::size_t n) {
    std::string a, o;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) a += ',', o += ',';
      a += std::to_string(n * 100 + i);
      o += '"';
      o += static_cast<char>('a' + i);
      o += "\":";
      o += std::to_string(i);
    }
    std::string out = "[[";
    out += a;
    out += "],{";
    out += o;
    out += "}]";
    return out;
  };
  constexpr std::size_t sizes = 7, count = sizes * 40;
  std::vector<Value> docs;
  for (std::size_t k = 0; k < count; ++k) docs.push_back(make(k % sizes, k / sizes % 2 == 1));
  for (std::size_t k = 0; k < count; k += 3) docs[k] = Value();
  for (std::size_t k = 0; k < count; k += 3) docs[k] = make(k % sizes, k % 2 == 0);
  for (std::size_t k = 0; k < count; ++k)
    ASSERT_EQ(json::write(docs[k]), expected(k % sizes)) << k;
}

}  // namespace
