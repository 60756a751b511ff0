/*
 * Renders a tree of shader source nodes to text and answers the define checks that decide which
 * nodes take part. Text flows upward: a composite joins what its emitted children return, an
 * operation joins its operands around an operator, and a statement closes the result with a
 * semicolon. Before a composite adds a child it asks that child's Emitted, which looks the child's
 * define names up in the table of the shared builder. Composites own their children, so the typed
 * section pointers and the references between nodes are borrowed and last only as long as the
 * nodes they point at.
 */
#include "lib/materials/Velmora.Material.Default.Nodes.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

#include <algorithm>

namespace velmora {

namespace {

const char *const SNodesListSize = "failed to build source code for operator - invalid nodes list size";
const char *const SInvalidOperator = "failed to build source code for operator - invalid operator found";

// The kind a valued define is compared as; Single and Double are both floating point.
enum class TDefineKind { Integer, Int64, Boolean, Float, Other };

// Single and Double fold into one kind, so a Single may be checked against a stored Double, while
// Int32 against Int64 counts as a mismatch. Two values of kind Other do match each other here;
// TVelmoraNodeBuilder::Defined refuses them afterwards.
TDefineKind KindOf(const sys::TValue &v) {
    switch (v.Kind()) {
    case sys::TValueKind::Int32:
        return TDefineKind::Integer;
    case sys::TValueKind::Int64:
        return TDefineKind::Int64;
    case sys::TValueKind::Boolean:
        return TDefineKind::Boolean;
    case sys::TValueKind::Single:
    case sys::TValueKind::Double:
        return TDefineKind::Float;
    default:
        return TDefineKind::Other;
    }
}

// Compares exactly in the type given, so 64-bit values never pass through a double.
template <class T> bool Compare(T supplied, T stored, TVelmoraDefOp op, const char *invalid) {
    // The supplied value stands on the left: with 8 supplied and 4 stored, doGreater is true and
    // doLess is false.
    switch (op) {
    case TVelmoraDefOp::doEqual:
        return supplied == stored;
    case TVelmoraDefOp::doUnequal:
        return supplied != stored;
    case TVelmoraDefOp::doGreater:
        return supplied > stored;
    case TVelmoraDefOp::doGreaterEqual:
        return supplied >= stored;
    case TVelmoraDefOp::doLess:
        return supplied < stored;
    case TVelmoraDefOp::doLessEqual:
        return supplied <= stored;
    }
    // Reached only when op holds a number outside the six enumerators, since each case returns.
    throw sys::Exception(invalid);
}

} // namespace

// --- entity -------------------------------------------------------------------------------------------

bool TVelmoraNodeEntity::Defined() const {
    // An empty list passes, so a node without conditions is emitted. One missing name is enough to
    // fail.
    for (const auto &name : Defines)
        if (!Builder || !Builder->Defined(name))
            return false;
    return true;
}

bool TVelmoraNodeEntity::NotDefined() const {
    for (const auto &name : NotDefines)
        if (Builder && Builder->Defined(name))
            return false;
    return true;
}

// --- composite ----------------------------------------------------------------------------------------

int TVelmoraCompositeNode::Add(std::unique_ptr<TVelmoraNodeEntity> node) {
    // A null pointer is accepted and keeps its place in the list; rendering and searching skip
    // such a slot.
    Nodes.push_back(std::move(node));
    return Count() - 1;
}

// An index equal to Count is allowed and appends. The node is taken by value, so when the index is
// refused the node is freed along with the exception.
void TVelmoraCompositeNode::Insert(int index, std::unique_ptr<TVelmoraNodeEntity> node) {
    if (index < 0 || index > Count())
        throw sys::EListError(sys::Format(sys::texts::SListIndexError, index));
    Nodes.insert(Nodes.begin() + index, std::move(node));
}

// Finds the child by address among the direct children only; a node that is not there is left
// alone. A match is freed by the erase, so the caller's pointer must not be used afterwards.
void TVelmoraCompositeNode::Remove(TVelmoraNodeEntity *node) {
    const auto found =
        std::find_if(Nodes.begin(), Nodes.end(), [node](const auto &n) { return n.get() == node; });
    if (found != Nodes.end())
        Nodes.erase(found);
}

// Unlike Insert, an index equal to Count is refused, because there is no child at that place to
// free.
void TVelmoraCompositeNode::Delete(int index) {
    if (index < 0 || index >= Count())
        throw sys::EListError(sys::Format(sys::texts::SListIndexError, index));
    Nodes.erase(Nodes.begin() + index);
}

// The pointer returned is borrowed and may be null where an empty slot was added.
TVelmoraNodeEntity *TVelmoraCompositeNode::Node(int index) const {
    if (index < 0 || index >= Count())
        throw sys::EListError(sys::Format(sys::texts::SListIndexError, index));
    return Nodes[static_cast<size_t>(index)].get();
}

// The flag covers the direct children only. A composite child still renders through its own
// ToString, which tests the children below it whatever was passed here.
std::string TVelmoraCompositeNode::ChildrenText(bool testConditions) const {
    std::string text;
    for (const auto &child : Nodes)
        if (child && (!testConditions || child->Emitted()))
            text += child->ToString();
    return text;
}

// The node's own conditions are not tested here; that is the parent's part. A composite whose
// conditions fail therefore takes its whole subtree out of the text, while a root rendered
// directly is not held back by its own.
std::string TVelmoraCompositeNode::ToString() const {
    return ChildrenText(true);
}

// Conditions play no part in the search, so a node that is currently left out of the text can
// still be found and edited.
TVelmoraNodeEntity *TVelmoraCompositeNode::FindNodeIf(std::string_view id, bool recursive,
                                                      TClassTest test) const {
    for (const auto &child : Nodes) {
        if (!child)
            continue;
        if (test(child.get()) && (id.empty() || child->Id == id))
            return child.get();
        if (recursive)
            if (const auto *composite = dynamic_cast<const TVelmoraCompositeNode *>(child.get()))
                if (auto *found = composite->FindNodeIf(id, recursive, test))
                    return found;
    }
    return nullptr;
}

// Counts empty slots too, so the result can be passed straight to Node, Insert or Delete.
int TVelmoraCompositeNode::IndexOfIf(std::string_view id, TClassTest test) const {
    for (int i = 0; i < Count(); ++i) {
        const auto *child = Nodes[static_cast<size_t>(i)].get();
        if (child && test(child) && (id.empty() || child->Id == id))
            return i;
    }
    return -1;
}

// --- sections -----------------------------------------------------------------------------------------

TVelmoraUniformsNode::TVelmoraUniformsNode(TVelmoraNodeBuilder *builder) : TVelmoraCompositeNode(builder) {
    // New appends the section to the owned list and returns a borrowed pointer. Created in the
    // constructor, it is the first child, so samplers come out before uniforms added later.
    Textures = New<TVelmoraCompositeNode>();
}

TVelmoraGlobalsNode::TVelmoraGlobalsNode(TVelmoraNodeBuilder *builder) : TVelmoraCompositeNode(builder) {
    // The order of these calls is the order of the generated text. GLSL wants a name declared
    // before its use, so types, for instance, have to stay ahead of the functions that mention
    // them.
    Constants = New<TVelmoraCompositeNode>();
    Types = New<TVelmoraCompositeNode>();
    Attributes = New<TVelmoraCompositeNode>();
    Uniforms = New<TVelmoraUniformsNode>();
    Varying = New<TVelmoraCompositeNode>();
    Functions = New<TVelmoraCompositeNode>();
    Variables = New<TVelmoraCompositeNode>();
}

// --- declarations -------------------------------------------------------------------------------------

TVelmoraVariableNode *TVelmoraDeclarationNode::AddDeclaration(const std::string &name,
                                                              TVelmoraShaderNodeVariableType type) {
    // The short forms end in the six-argument overload, which is virtual, so a derived node that
    // overrides it also receives these calls.
    return AddDeclaration(name, type, std::string(), false, 0, sys::TValue());
}

TVelmoraVariableNode *TVelmoraDeclarationNode::AddDeclaration(const std::string &name,
                                                              TVelmoraShaderNodeVariableType type,
                                                              const std::string &typeName) {
    return AddDeclaration(name, type, typeName, false, 0, sys::TValue());
}

TVelmoraVariableNode *TVelmoraDeclarationNode::AddDeclaration(const std::string &name,
                                                              TVelmoraShaderNodeVariableType type,
                                                              const std::string &typeName, bool isArray,
                                                              int32_t arrayCount, const sys::TValue &value) {
    // Checked before anything is built, so a refused name leaves the list as it was.
    if (IndexOfDeclaration(name) >= 0)
        throw sys::Exception(sys::Format("attribute %s already exists", name));
    // The name is stored twice: Id serves FindNode and the reference nodes, Definition.Name serves
    // IndexOfDeclaration. Both have to change together on a rename.
    auto node = std::make_unique<TVelmoraVariableNode>(Builder);
    node->Id = name;
    // The braces fill the fields in the order of the struct, where the value comes before the
    // array flag and count, unlike the parameter list above.
    node->Definition = {name, type, typeName, value, isArray, arrayCount};
    return Append(std::move(node));
}

// An unknown name is ignored.
void TVelmoraDeclarationNode::RemoveDeclaration(const std::string &name) {
    const int index = IndexOfDeclaration(name);
    if (index >= 0)
        Delete(index);
}

// Expects the children to be variable nodes: the walk throws at the first one that is not, or at
// an empty slot, unless the name was matched earlier in the list.
int TVelmoraDeclarationNode::IndexOfDeclaration(const std::string &name) const {
    for (int i = 0; i < Count(); ++i) {
        const auto *variable =
            dynamic_cast<const TVelmoraVariableNode *>(Nodes[static_cast<size_t>(i)].get());
        if (!variable)
            throw sys::EInvalidCast(sys::texts::SInvalidCast);
        if (variable->Definition.Name == name)
            return i;
    }
    return -1;
}

// Only the presence of a define in the builder counts, not its value. With values set for A and
// then B, and both defined, the value of A wins.
sys::TValue TVelmoraDeclarationNode::GetConditionalValue() const {
    if (Builder)
        for (const auto &[define, value] : ConditionalValues)
            if (Builder->Defined(define))
                return value;
    return {};
}

std::unique_ptr<TVelmoraVariableNode> TVelmoraVariableNode::Build(TVelmoraNodeBuilder *, const std::string &,
                                                                  TVelmoraShaderNodeVariableType) {
    // Build is static, so a derived class hides it instead of overriding it; a call that names
    // this class ends here.
    throw sys::Exception("TVelmoraVariableNode.Build needs to be overwritten");
}

std::unique_ptr<TVelmoraConstantNode> TVelmoraConstantNode::Build(TVelmoraNodeBuilder *, const std::string &,
                                                                  const sys::TValue &) {
    throw sys::Exception("TVelmoraConstantNode.Build needs to be overwritten");
}

// --- operations ---------------------------------------------------------------------------------------

std::unique_ptr<TVelmoraOperationNode>
TVelmoraOperationNode::Build(TVelmoraNodeBuilder *builder, TVelmoraShaderNodeOperator op,
                             std::unique_ptr<TVelmoraNodeEntity> left,
                             std::unique_ptr<TVelmoraNodeEntity> right) {
    auto node = std::make_unique<TVelmoraOperationNode>(builder);
    node->_Operator = op;
    // A missing left operand leaves no gap: the right one then becomes operand 0, and an operator
    // that needs two operands throws when rendered.
    if (left)
        node->Add(std::move(left));
    if (right)
        node->Add(std::move(right));
    return node;
}

// Operands are rendered without testing their conditions, and no parentheses are added for
// precedence. A product of the sum a, b and c reads "a + b * c"; with the sum inside a grouping
// node it reads "(a + b) * c".
std::string TVelmoraOperationNode::ToString() const {
    using Op = TVelmoraShaderNodeOperator;
    // Only a lower bound: operands beyond those an operator reads are left out of the text without
    // an error.
    auto need = [this](int count) {
        if (Count() < count)
            throw sys::Exception(SNodesListSize);
    };
    auto op = [this](int i) {
        return Nodes[static_cast<size_t>(i)] ? Nodes[static_cast<size_t>(i)]->ToString() : "";
    };
    // Starting past the last operand gives an empty string, which is how a call without arguments
    // becomes "f()".
    auto list = [&](int from) {
        std::string text;
        for (int i = from; i < Count(); ++i)
            text += (i > from ? ", " : "") + op(i);
        return text;
    };
    auto binary = [&](const char *sep) {
        need(2);
        return op(0) + sep + op(1);
    };
    switch (_Operator) {
    // No operator text at all: the children are joined directly, so any spacing must come from
    // them.
    case Op::snopUndefined:
        need(1);
        return ChildrenText(false);
    case Op::snopGrouping:
        need(1);
        return "(" + list(0) + ")";
    case Op::snopArraySubscript:
        need(2);
        return op(0) + "[" + list(1) + "]";
    // Operand 0 is the function's text and the rest are arguments: f, x, y gives "f(x, y)".
    case Op::snopFuncCall:
        need(1);
        return op(0) + "(" + list(1) + ")";
    case Op::snopFieldSel:
        return binary(".");
    case Op::snopPostInc:
        need(1);
        return op(0) + "++";
    case Op::snopPostDec:
        need(1);
        return op(0) + "--";
    case Op::snopPreInc:
        need(1);
        return "++" + op(0);
    case Op::snopPreDec:
        need(1);
        return "--" + op(0);
    case Op::snopSignPos:
        need(1);
        return "+" + op(0);
    case Op::snopSignNeg:
        need(1);
        return "-" + op(0);
    case Op::snopNOT:
        need(1);
        return "!" + op(0);
    case Op::snopADD:
        return binary(" + ");
    case Op::snopSUB:
        return binary(" - ");
    case Op::snopMUL:
        return binary(" * ");
    case Op::snopDIV:
        return binary(" / ");
    case Op::snopEQ:
        return binary(" == ");
    case Op::snopUNEQ:
        return binary(" != ");
    case Op::snopGT:
        return binary(" > ");
    case Op::snopGEQ:
        return binary(" >= ");
    case Op::snopLT:
        return binary(" < ");
    case Op::snopLEQ:
        return binary(" <= ");
    case Op::snopLogAND:
        return binary(" && ");
    case Op::snopLogOR:
        return binary(" || ");
    // GLSL has a logical exclusive or, written with two carets.
    case Op::snopLogXOR:
        return binary(" ^^ ");
    case Op::snopSelection:
        need(3);
        return op(0) + " ? " + op(1) + " : " + op(2);
    case Op::snopAssign:
        return binary(" = ");
    case Op::snopAddAssign:
        return binary(" += ");
    case Op::snopSubAssign:
        return binary(" -= ");
    case Op::snopMulAssign:
        return binary(" *= ");
    case Op::snopDivAssign:
        return binary(" /= ");
    }
    throw sys::Exception(SInvalidOperator);
}

// A condition put on a child of a statement has no effect; to switch a statement, put the
// condition on the statement node itself.
std::string TVelmoraStatementNode::ToString() const {
    return ChildrenText(false) + ";" + CRLF;
}

// The owner is borrowed and must outlive the reference. Its Id is read at each rendering, so a
// later rename shows up in the text.
std::unique_ptr<TVelmoraReferenceNode> TVelmoraReferenceNode::Build(TVelmoraNodeBuilder *builder,
                                                                    TVelmoraNodeEntity *owner) {
    if (!owner)
        throw sys::Exception("failed to create reference to different node - owner node not assigned");
    auto node = std::make_unique<TVelmoraReferenceNode>(builder);
    node->Owner = owner;
    return node;
}

std::string TVelmoraReferenceNode::ToString() const {
    return Owner ? Owner->Id : std::string("<undefined>");
}

TVelmoraShaderFuncNode::TVelmoraShaderFuncNode(TVelmoraNodeBuilder *builder, std::string_view name)
    : TVelmoraNodeEntity(builder) {
    // Three lines: the signature, an empty body and the closing brace. The inout parameter lets
    // the function change the caller's locals.
    SourceCode.Add("void " + std::string(name) + "(inout TLocals DATA){");
    SourceCode.Add("");
    SourceCode.Add("}");
}

std::string TVelmoraShaderFuncNode::ToString() const {
    std::string text;
    for (int i = 0; i < SourceCode.Count(); ++i)
        text += SourceCode[i] + CRLF;
    return text;
}

// --- builder ------------------------------------------------------------------------------------------

TVelmoraNodeBuilder::TVelmoraNodeBuilder(fmx::TMaterial *material)
    : Material(material), SourceCode(std::make_unique<TVelmoraCompositeNode>(this)) {}

TVelmoraNodeBuilder::~TVelmoraNodeBuilder() {
    // The tree goes first: its nodes may look at the defines while they are freed.
    SourceCode.reset();
}

// The old shader is freed by Remove before the new one is appended, so an entry point never
// carries two set through here. Without an entry point the new node is freed on return and
// SurfaceShader keeps its value.
void TVelmoraNodeBuilder::SetSurfaceShader(std::unique_ptr<TVelmoraSurfaceShaderNode> node) {
    if (!node)
        return;
    if (SurfaceShader && EntryPoint) {
        EntryPoint->Remove(SurfaceShader);
        SurfaceShader = nullptr;
    }
    if (EntryPoint)
        SurfaceShader = EntryPoint->Append(std::move(node));
}

bool TVelmoraNodeBuilder::Defined(const std::string &name, const sys::TValue &value, TVelmoraDefOp op) const {
    // The try spans the lookup, the kind check and the comparison, so a failure in any of them
    // leaves with the define's name in its message.
    try {
        sys::TValue stored;
        if (!Defines.TryGetValue(name, stored))
            return false;
        const TDefineKind kind = KindOf(value);
        if (kind != KindOf(stored))
            throw sys::Exception(
                "unsupported definition value: definition value type and supplied value type not equal");
        switch (kind) {
        case TDefineKind::Integer:
            return Compare(value.AsInteger(), stored.AsInteger(), op, "invalid integer operator");
        case TDefineKind::Int64:
            return Compare(value.AsInt64(), stored.AsInt64(), op, "invalid int64 operator");
        case TDefineKind::Boolean:
            // Booleans are compared as bytes 0 and 1, so the ordering operators work too: true is
            // greater than false.
            return Compare<uint8_t>(value.AsBoolean(), stored.AsBoolean(), op, "invalid boolean operator");
        case TDefineKind::Float:
            return Compare(value.AsDouble(), stored.AsDouble(), op, "invalid float operator");
        case TDefineKind::Other:
            break;
        }
        throw sys::Exception(
            "unsupported definition value: only Integer, Int64, Boolean and Float supported");
    } catch (const std::exception &e) {
        throw sys::Exception(sys::Format("failed to check define %s: %s", name, std::string(e.what())));
    }
}

} // namespace velmora
