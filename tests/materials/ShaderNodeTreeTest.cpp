// The shader node tree: define conditions on nodes, valued defines, operator texts, statements, searches,
// declarations and the builder's surface-shader slot.
#include "lib/materials/Velmora.Material.Default.Nodes.h"
#include "materials/GeneratedShaders.h"

#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace velmora;
using sys::TValue;

namespace {

// The base builder leaves both set-up steps to its subclass; these tests need only an empty tree.
class TEmptyBuilder : public TVelmoraNodeBuilder {
public:
    TEmptyBuilder() : TVelmoraNodeBuilder(nullptr) {}

protected:
    // With no default defines, a define counts as present only once the test has called AddDefine
    // for it, so a condition such as LIGHTING starts out unmet.
    void DoSetupDefaultDefines() override {}
    // No default nodes means EntryPoint is not filled in here, which is why SectionsAndSearches
    // assigns it by hand before it uses the surface shader slot.
    void DoSetupDefaultNodes() override {}
};

// A leaf with a fixed text, to see which nodes a composite emits.
class TTextNode : public TVelmoraNodeEntity {
public:
    TTextNode(TVelmoraNodeBuilder *builder, std::string text)
        : TVelmoraNodeEntity(builder), FText(std::move(text)) {}
    // Returns the text without looking at the node's own define conditions, so whether it shows up
    // in the output depends on the parent that walks its children.
    std::string ToString() const override { return FText; }

private:
    std::string FText;
};

// The node is handed over by unique_ptr, and Append gives back a plain pointer to the same node,
// which lets a test attach conditions after the tree has taken ownership.
std::unique_ptr<TTextNode> Text(TVelmoraNodeBuilder *b, std::string text) {
    return std::make_unique<TTextNode>(b, std::move(text));
}

using velmora::test::ErrorOf;

} // namespace

TEST(ShaderNodeTree, ValuedDefinesFromTable) {
    // 2^53 is where double stops holding every integer: 2^53 + 1 rounds back to 2^53. A comparison
    // that went through double would call the two equal and fail the BIG rows.
    const int64_t big = int64_t(1) << 53;
    struct Row {
        const char *name;
        TValue supplied;
        TVelmoraDefOp op;
        std::optional<bool> expected; // nullopt: the error text below
        std::string error;
    };
    using enum TVelmoraDefOp;
    // The supplied value stands on the left of the operator and the stored one on the right: INT
    // is stored as 3, so supplying 5 with doGreater asks 5 > 3 and gives true. A missing define
    // gives false for every operator tried, doUnequal included. Types must match exactly, so an
    // int64 3 against the int32 3 is an error, not a match.
    const std::vector<Row> rows = {
        {"INT", TValue(int32_t(5)), doGreater, true, ""},
        {"INT", TValue(int32_t(3)), doGreater, false, ""},
        {"INT", TValue(int32_t(3)), doGreaterEqual, true, ""},
        {"INT", TValue(int32_t(2)), doLess, true, ""},
        {"INT", TValue(int32_t(3)), doLessEqual, true, ""},
        {"INT", TValue(int32_t(3)), doEqual, true, ""},
        {"INT", TValue(int32_t(-3)), doUnequal, true, ""},
        // 2^53 and 2^53+1 are one double apart only as integers.
        {"BIG", TValue(int64_t(big)), doUnequal, true, ""},
        {"BIG", TValue(int64_t(big)), doEqual, false, ""},
        {"BIG", TValue(int64_t(big + 1)), doEqual, true, ""},
        {"BIG", TValue(int64_t(big)), doLess, true, ""},
        {"FLOAT", TValue(0.5), doLess, true, ""},
        {"FLOAT", TValue(0.75f), doEqual, true, ""},
        {"FLAG", TValue(true), doGreater, true, ""}, // false sorts below true
        {"FLAG", TValue(false), doEqual, true, ""},
        {"MISSING", TValue(int32_t(1)), doEqual, false, ""},
        {"missing", TValue(int32_t(1)), doUnequal, false, ""},
        {"int", TValue(int32_t(3)), doEqual, false, ""}, // names are case-sensitive
        {"INT", TValue(5.0), doGreater, std::nullopt,
         "failed to check define INT: unsupported definition value: definition value type and supplied value "
         "type "
         "not equal"},
        {"INT", TValue(int64_t(3)), doEqual, std::nullopt,
         "failed to check define INT: unsupported definition value: definition value type and supplied value "
         "type "
         "not equal"},
        {"TEXT", TValue("a"), doEqual, std::nullopt,
         "failed to check define TEXT: unsupported definition value: only Integer, Int64, Boolean and Float "
         "supported"},
        {"INT", TValue(int32_t(3)), TVelmoraDefOp(6), std::nullopt,
         "failed to check define INT: invalid integer operator"},
        {"BIG", TValue(int64_t(3)), TVelmoraDefOp(6), std::nullopt,
         "failed to check define BIG: invalid int64 operator"},
        {"FLAG", TValue(true), TVelmoraDefOp(6), std::nullopt,
         "failed to check define FLAG: invalid boolean operator"},
        {"FLOAT", TValue(1.0), TVelmoraDefOp(6), std::nullopt,
         "failed to check define FLOAT: invalid float operator"},
    };
    auto b = TVelmoraNodeBuilder::Create<TEmptyBuilder>();
    // One define is stored for each value type the rows exercise. The expected results depend on
    // these values, so changing one means reworking its rows.
    b->AddDefine("INT", TValue(int32_t(3)));
    b->AddDefine("BIG", TValue(int64_t(big + 1)));
    // 0.75 has an exact binary form in both float and double, so the row that supplies 0.75f can
    // expect equality without a tolerance.
    b->AddDefine("FLOAT", TValue(0.75));
    b->AddDefine("FLAG", TValue(false));
    b->AddDefine("TEXT", TValue("a"));
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " op " + std::to_string(int(row.op)) + " " +
                     row.supplied.ToString());
        // Rows without an expected result must throw, and the whole message is compared, so
        // rewording an error in the builder breaks this test.
        if (row.expected)
            EXPECT_EQ(b->Defined(row.name, row.supplied, row.op), *row.expected);
        else
            EXPECT_EQ(ErrorOf([&] { b->Defined(row.name, row.supplied, row.op); }), row.error);
    }
}

TEST(ShaderNodeTree, NodesAppearAndVanishWithTheirDefines) {
    auto b = TVelmoraNodeBuilder::Create<TEmptyBuilder>();
    // The same tree is rendered again after each change of defines. Conditions are therefore
    // tested when the text is built, not when a node is added, and a hidden node stays in the tree
    // ready to return.
    auto *root = b->SourceCode.get();
    EXPECT_EQ(b->ToString(), "");
    root->Add(Text(b.get(), "a"));
    auto *lit = root->Append(Text(b.get(), "b"));
    lit->AddDefine("LIGHTING");
    auto *unlit = root->Append(Text(b.get(), "c"));
    unlit->AddNotDefine("LIGHTING");
    // Several required defines combine as "and": this node needs LIGHTING and SHADOW together,
    // while the one before it needs LIGHTING to be absent.
    auto *both = root->Append(Text(b.get(), "d"));
    both->AddDefine("LIGHTING");
    both->AddDefine("SHADOW");

    EXPECT_EQ(b->ToString(), "ac");
    b->AddDefine("lighting");
    EXPECT_EQ(b->ToString(), "ac") << "define names are case-sensitive";
    b->AddDefine("LIGHTING", TValue(false));
    EXPECT_EQ(b->ToString(), "ab") << "a define whose value is False is still defined";
    b->AddDefine("SHADOW");
    EXPECT_EQ(b->ToString(), "abd");
    // SHADOW is still defined here, yet "d" disappears because one of its two conditions no longer
    // holds, and "c" returns.
    b->RemoveDefine("LIGHTING");
    EXPECT_EQ(b->ToString(), "ac");
    b->AddDefine("LIGHTING");
    EXPECT_EQ(b->ToString(), "abd");
}

TEST(ShaderNodeTree, OperatorTexts) {
    using enum TVelmoraShaderNodeOperator;
    struct Row {
        TVelmoraShaderNodeOperator op;
        int operands;
        std::string text;
    };
    // Operand counts above the minimum show which operators take a list: snopADD joins all three
    // operands, whereas snopSignNeg given two prints the first and ignores the second. A call with
    // one operand is a function without arguments.
    const std::vector<Row> rows = {
        {snopUndefined, 2, "xy"},
        {snopGrouping, 3, "(x, y, z)"},
        {snopArraySubscript, 3, "x[y, z]"},
        {snopFuncCall, 1, "x()"},
        {snopFuncCall, 3, "x(y, z)"},
        {snopFieldSel, 2, "x.y"},
        {snopPostInc, 1, "x++"},
        {snopPostDec, 1, "x--"},
        {snopPreInc, 1, "++x"},
        {snopPreDec, 1, "--x"},
        {snopADD, 3, "x + y"},
        {snopSUB, 2, "x - y"},
        {snopMUL, 2, "x * y"},
        {snopDIV, 2, "x / y"},
        {snopSignPos, 1, "+x"},
        {snopSignNeg, 2, "-x"},
        {snopNOT, 1, "!x"},
        {snopEQ, 2, "x == y"},
        {snopUNEQ, 2, "x != y"},
        {snopGT, 2, "x > y"},
        {snopGEQ, 2, "x >= y"},
        {snopLT, 2, "x < y"},
        {snopLEQ, 2, "x <= y"},
        {snopLogAND, 2, "x && y"},
        {snopLogOR, 2, "x || y"},
        {snopLogXOR, 2, "x ^^ y"},
        {snopSelection, 3, "x ? y : z"},
        {snopAssign, 2, "x = y"},
        {snopAddAssign, 2, "x += y"},
        {snopSubAssign, 2, "x -= y"},
        {snopMulAssign, 2, "x *= y"},
        {snopDivAssign, 2, "x /= y"},
    };
    // Declared before the nodes that are given its address, so it is destroyed after them.
    TEmptyBuilder b;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        TVelmoraOperationNode node(&b);
        node._Operator = row.op;
        // The letters come from a three-character literal, so a row may ask for at most three
        // operands; a fourth would pick up the terminating zero as its text.
        for (int i = 0; i < row.operands; ++i) {
            auto *operand = node.Append(Text(&b, std::string(1, "xyz"[i])));
            operand->AddDefine("NEVER"); // operand conditions are not tested
        }
        EXPECT_EQ(node.ToString(), row.text);
    }

    // A selection needs three operands and gets two, so building the text must throw rather than
    // print a partial expression.
    TVelmoraOperationNode few(&b);
    few._Operator = snopSelection;
    few.Add(Text(&b, "x"));
    few.Add(Text(&b, "y"));
    EXPECT_EQ(ErrorOf([&] { few.ToString(); }),
              "failed to build source code for operator - invalid nodes list size");
    // The table above covers 31 different operators, and this value must match none of them. The
    // two operands left from the previous check do not matter to the expected error.
    few._Operator = TVelmoraShaderNodeOperator(31);
    EXPECT_EQ(ErrorOf([&] { few.ToString(); }),
              "failed to build source code for operator - invalid operator found");

    // A null operand is skipped, not stored, so the assignment ends up with one child.
    auto built = TVelmoraOperationNode::Build(&b, snopAssign, Text(&b, "a"), nullptr);
    EXPECT_EQ(built->Count(), 1);
    // A node whose operator was never set joins its operands with " + ".
    EXPECT_EQ(TVelmoraOperationNode(&b)._Operator, snopADD);
}

TEST(ShaderNodeTree, StatementsReferencesAndFunctionTexts) {
    TEmptyBuilder b;
    TVelmoraStatementNode statement(&b);
    statement.Add(Text(&b, "x = 1"));
    // The builder has no NEVER define, yet the child's text is still printed: a statement, like an
    // operator, ignores the conditions of what it wraps.
    statement.Node(0)->AddDefine("NEVER");
    EXPECT_EQ(statement.ToString(), "x = 1;\r\n");

    TTextNode target(&b, "");
    target.Id = "LOCALS";
    // A reference prints the target's Id, not its text, which is empty here. Without a target it
    // prints a placeholder, but Build refuses a null one outright.
    EXPECT_EQ(TVelmoraReferenceNode::Build(&b, &target)->ToString(), "LOCALS");
    EXPECT_EQ(TVelmoraReferenceNode(&b).ToString(), "<undefined>");
    EXPECT_EQ(ErrorOf([&] { TVelmoraReferenceNode::Build(&b, nullptr); }),
              "failed to create reference to different node - owner node not assigned");

    // The default user functions have empty bodies but full signatures, so the calls checked below
    // have something to resolve to. Line ends are CRLF, and the comparison is exact.
    EXPECT_EQ(TVelmoraVertexShaderFuncNode(&b).ToString(),
              "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n");
    EXPECT_EQ(TVelmoraSurfaceShaderFuncNode(&b).ToString(),
              "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n");
    EXPECT_EQ(TVelmoraGLSLVertexShaderExec(&b).ToString(), "  VertexShader(LOCALS);\r\n");
    EXPECT_EQ(TVelmoraGLSLSurfaceShaderExec(&b).ToString(), "  SurfaceShader(LOCALS);\r\n");
    EXPECT_EQ(ErrorOf([&] { TVelmoraConstantNode::Build(&b, "c", TValue(1)); }),
              "TVelmoraConstantNode.Build needs to be overwritten");
    EXPECT_EQ(ErrorOf([&] { TVelmoraVariableNode::Build(&b, "v", TVelmoraShaderNodeVariableType::stInt); }),
              "TVelmoraVariableNode.Build needs to be overwritten");
}

TEST(ShaderNodeTree, SectionsAndSearches) {
    auto b = TVelmoraNodeBuilder::Create<TEmptyBuilder>();
    auto *globals = b->SourceCode->New<TVelmoraGlobalsNode>();
    ASSERT_EQ(globals->Count(), 7);
    // This is the order in which the sections are emitted. GLSL needs a name declared before it is
    // used, so constants and types lead and functions follow the uniforms they may read.
    const std::vector<TVelmoraNodeEntity *> order = {
        globals->Constants, globals->Types,     globals->Attributes, globals->Uniforms,
        globals->Varying,   globals->Functions, globals->Variables};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(globals->Node(i), order[static_cast<size_t>(i)]);
    // The texts are added out of order on purpose. The output follows the sections, and the
    // textures come out ahead of the other uniforms although "U" was added before "T".
    globals->Uniforms->Add(Text(b.get(), "U"));
    globals->Uniforms->Textures->Add(Text(b.get(), "T"));
    globals->Variables->Add(Text(b.get(), "V"));
    globals->Constants->Add(Text(b.get(), "C"));
    EXPECT_EQ(b->ToString(), "CTUV");
    globals->Uniforms->ClearTextures();
    EXPECT_EQ(b->ToString(), "CUV");

    auto *entry = b->SourceCode->New<TVelmoraEntryPointNode>();
    auto *nested = entry->New<TVelmoraStatementNode>();
    nested->Id = "inner";
    auto *outer = b->SourceCode->New<TVelmoraStatementNode>();
    outer->Id = "outer";
    // An empty name matches any Id, leaving the type as the filter. Without recursion only direct
    // children count, so the statement inside the entry point is passed over.
    EXPECT_EQ(b->SourceCode->FindNode<TVelmoraStatementNode>("", false), outer);
    // The recursive search finishes one child's subtree before moving to the next sibling, so the
    // nested statement is found ahead of "outer", which sits higher in the tree but later in
    // order.
    EXPECT_EQ(b->SourceCode->FindNode<TVelmoraStatementNode>("", true), nested);
    EXPECT_EQ(b->SourceCode->FindNode<TVelmoraCompositeNode>("main", false), entry);
    EXPECT_EQ(b->SourceCode->FindNode<TVelmoraStatementNode>("Inner", true), nullptr);
    // A matching child is returned before anything below it.
    EXPECT_EQ(b->SourceCode->FindNode<TVelmoraCompositeNode>("", true), globals);
    // The index counts children of every type: globals is 0, the entry point 1 and "outer" 2.
    // Nested nodes are not searched.
    EXPECT_EQ(b->SourceCode->IndexOf<TVelmoraStatementNode>("outer"), 2);
    EXPECT_EQ(b->SourceCode->IndexOf<TVelmoraStatementNode>("inner"), -1);

    // The surface shader slot replaces its node inside the entry point.
    b->EntryPoint = entry;
    auto first = std::make_unique<TVelmoraSurfaceShaderNode>(b.get());
    first->Add(Text(b.get(), "1"));
    b->SetSurfaceShader(std::move(first));
    auto second = std::make_unique<TVelmoraSurfaceShaderNode>(b.get());
    second->Add(Text(b.get(), "2"));
    b->SetSurfaceShader(std::move(second));
    // Passing null leaves the current surface shader in place. The entry point thus holds the
    // nested statement and the second shader, and the first one's "1" is gone.
    b->SetSurfaceShader(nullptr);
    EXPECT_EQ(entry->Count(), 2);
    EXPECT_EQ(entry->Node(1), b->SurfaceShader);
    // The empty statement still prints its semicolon and line end, and the entry point adds no
    // function header or braces around its children.
    EXPECT_EQ(entry->ToString(), ";\r\n2");
}

TEST(ShaderNodeTree, DeclarationsAndConditionalValues) {
    auto b = TVelmoraNodeBuilder::Create<TEmptyBuilder>();
    TVelmoraDeclarationNode decl(b.get());
    auto *lights =
        decl.AddDeclaration("_Lights", TVelmoraShaderNodeVariableType::stCustom, "Light", true, 8, TValue());
    EXPECT_EQ(lights->Id, "_Lights");
    EXPECT_EQ(lights->Definition.TypeName, "Light");
    EXPECT_EQ(lights->Definition.ArrayCount, 8);
    decl.AddDeclaration("Color", TVelmoraShaderNodeVariableType::stVec4);
    // Names must be unique whatever the type, and the rejected declaration leaves the count at 2.
    EXPECT_EQ(ErrorOf([&] { decl.AddDeclaration("Color", TVelmoraShaderNodeVariableType::stVec3); }),
              "attribute Color already exists");
    EXPECT_EQ(decl.Count(), 2);
    EXPECT_EQ(decl.IndexOfDeclaration("Color"), 1);
    EXPECT_EQ(decl.IndexOfDeclaration("color"), -1);
    EXPECT_EQ(decl.ToString(), "") << "plain declarations have no text of their own";
    decl.RemoveDeclaration("_Lights");
    // Removal closes the gap, so "Color" moves from index 1 to 0; an index kept from before a
    // removal is stale.
    EXPECT_EQ(decl.IndexOfDeclaration("Color"), 0);

    // The first value met in the order they were set wins when several defines are present.
    decl.SetConditionalValue("ZETA", TValue(int32_t(1)));
    // ALPHA is set second though it sorts first, so the later result of 1 from ZETA proves that
    // insertion order decides, not the alphabet.
    decl.SetConditionalValue("ALPHA", TValue(int32_t(2)));
    // While none of the named defines is present the result is an empty value, which callers must
    // check for before reading it as an integer.
    EXPECT_TRUE(decl.GetConditionalValue().IsEmpty());
    b->AddDefine("ALPHA");
    EXPECT_EQ(decl.GetConditionalValue().AsInteger(), 2);
    b->AddDefine("ZETA");
    EXPECT_EQ(decl.GetConditionalValue().AsInteger(), 1);
    decl.SetConditionalValue("ZETA", TValue(int32_t(3)));
    EXPECT_EQ(decl.GetConditionalValue().AsInteger(), 3) << "replacing a value keeps its place";
}
