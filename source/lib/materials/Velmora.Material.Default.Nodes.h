// The language-neutral shader node tree. A builder holds a table of named defines and a tree of source nodes;
// every node may require defines and exclude others, and a node whose conditions fail contributes nothing
// when the tree is rendered. A change of a define therefore changes the text on the next rendering while the
// tree stays as built. Every emitted line ends in CR LF; composites put nothing between their children.
#pragma once

#include "platform/sys/Collections.h"
#include "platform/sys/StringList.h"
#include "platform/sys/Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fmx {
class TMaterial;
}

namespace velmora {

inline constexpr const char *CRLF = "\r\n";

enum class TVelmoraShaderNodeVariableType : uint8_t {
    stCustom = 0,
    stInt = 1,
    stFloat = 2,
    stBool = 3,
    stBVec2 = 4,
    stBVec3 = 5,
    stBVec4 = 6,
    stIVec2 = 7,
    stIVec3 = 8,
    stIVec4 = 9,
    stUVec2 = 10,
    stUVec3 = 11,
    stUVec4 = 12,
    stVec2 = 13,
    stVec3 = 14,
    stVec4 = 15,
    stMat33 = 16,
    stMat44 = 17,
    stSampler2D = 18,
    stSamplerCube = 19,
    stSampler3D = 20,
    stStruct = 21
};

enum class TVelmoraShaderNodeOperator : uint8_t {
    snopUndefined = 0,
    snopGrouping = 1,
    snopArraySubscript = 2,
    snopFuncCall = 3,
    snopFieldSel = 4,
    snopPostInc = 5,
    snopPostDec = 6,
    snopPreInc = 7,
    snopPreDec = 8,
    snopADD = 9,
    snopSUB = 10,
    snopMUL = 11,
    snopDIV = 12,
    snopSignPos = 13,
    snopSignNeg = 14,
    snopNOT = 15,
    snopEQ = 16,
    snopUNEQ = 17,
    snopGT = 18,
    snopGEQ = 19,
    snopLT = 20,
    snopLEQ = 21,
    snopLogAND = 22,
    snopLogOR = 23,
    snopLogXOR = 24,
    snopSelection = 25,
    snopAssign = 26,
    snopAddAssign = 27,
    snopSubAssign = 28,
    snopMulAssign = 29,
    snopDivAssign = 30
};

enum class TVelmoraDefOp : uint8_t {
    doEqual = 0,
    doUnequal = 1,
    doGreater = 2,
    doGreaterEqual = 3,
    doLess = 4,
    doLessEqual = 5
};

// One declared variable: an empty Value means no initial value; TypeName names the type of stCustom.
struct TVelmoraShaderNodeVariable {
    std::string Name;
    TVelmoraShaderNodeVariableType _Type = TVelmoraShaderNodeVariableType::stCustom;
    std::string TypeName;
    sys::TValue Value;
    bool IsArray = false;
    int32_t ArrayCount = 0;
};

// Define names are case-sensitive; the table enumerates in insertion order, so a walk over it is stable.
using TVelmoraDefines = sys::TDictionary<std::string, sys::TValue>;

class TVelmoraNodeBuilder;
class TVelmoraCompositeNode;
class TVelmoraGlobalsNode;
class TVelmoraEntryPointNode;
class TVelmoraSurfaceShaderNode;

class TVelmoraNodeEntity {
public:
    explicit TVelmoraNodeEntity(TVelmoraNodeBuilder *builder) : Builder(builder) {}
    virtual ~TVelmoraNodeEntity() = default;
    TVelmoraNodeEntity(const TVelmoraNodeEntity &) = delete;
    TVelmoraNodeEntity &operator=(const TVelmoraNodeEntity &) = delete;

    TVelmoraNodeBuilder *Builder; // not owned
    std::string Id;
    std::vector<std::string> Defines;    // all must be defined
    std::vector<std::string> NotDefines; // none may be defined

    void AddDefine(std::string name) { Defines.push_back(std::move(name)); }
    void AddNotDefine(std::string name) { NotDefines.push_back(std::move(name)); }
    // No builder counts as an empty table: required defines then fail and excluded ones pass.
    bool Defined() const;
    bool NotDefined() const;
    bool Emitted() const { return Defined() && NotDefined(); }

    virtual std::string ToString() const { return {}; }
};

// Children are owned: removing, deleting or clearing frees them.
class TVelmoraCompositeNode : public TVelmoraNodeEntity {
public:
    using TVelmoraNodeEntity::TVelmoraNodeEntity;

    // Appends and returns the new index; the node must not belong to another composite.
    int Add(std::unique_ptr<TVelmoraNodeEntity> node);
    // Appends and returns the node itself, typed, for building trees in one expression.
    template <class T> T *Append(std::unique_ptr<T> node) {
        T *raw = node.get();
        Add(std::move(node));
        return raw;
    }
    template <class T, class... A> T *New(A &&...args) {
        return Append(std::make_unique<T>(Builder, std::forward<A>(args)...));
    }
    void Insert(int index, std::unique_ptr<TVelmoraNodeEntity> node);
    void Remove(TVelmoraNodeEntity *node);
    void Delete(int index);
    int Count() const { return static_cast<int>(Nodes.size()); }
    void Clear() { Nodes.clear(); }
    TVelmoraNodeEntity *Node(int index) const;

    // Depth-first in list order: a matching child (of class T or derived, and of the id unless it is empty)
    // is returned before anything below it; nested composites are searched only when recursive.
    template <class T> T *FindNode(std::string_view id, bool recursive) const {
        return static_cast<T *>(FindNodeIf(id, recursive, [](const TVelmoraNodeEntity *n) {
            return dynamic_cast<const T *>(n) != nullptr;
        }));
    }
    // Index of the first direct child matching the same test, -1 when none.
    template <class T> int IndexOf(std::string_view id) const {
        return IndexOfIf(id,
                         [](const TVelmoraNodeEntity *n) { return dynamic_cast<const T *>(n) != nullptr; });
    }

    std::string ToString() const override;

    std::vector<std::unique_ptr<TVelmoraNodeEntity>> Nodes;

protected:
    // The concatenated texts of all children, conditions tested or not.
    std::string ChildrenText(bool testConditions) const;

private:
    using TClassTest = bool (*)(const TVelmoraNodeEntity *);
    TVelmoraNodeEntity *FindNodeIf(std::string_view id, bool recursive, TClassTest test) const;
    int IndexOfIf(std::string_view id, TClassTest test) const;
};

class TVelmoraEntryPointNode : public TVelmoraCompositeNode {
public:
    explicit TVelmoraEntryPointNode(TVelmoraNodeBuilder *builder) : TVelmoraCompositeNode(builder) {
        Id = "main";
    }
};

// Texture samplers go first among the uniforms.
class TVelmoraUniformsNode : public TVelmoraCompositeNode {
public:
    explicit TVelmoraUniformsNode(TVelmoraNodeBuilder *builder);
    TVelmoraCompositeNode *Textures;
    void ClearTextures() { Textures->Clear(); }
};

// The global sections, emitted in this order.
class TVelmoraGlobalsNode : public TVelmoraCompositeNode {
public:
    explicit TVelmoraGlobalsNode(TVelmoraNodeBuilder *builder);
    TVelmoraCompositeNode *Constants;
    TVelmoraCompositeNode *Types;
    TVelmoraCompositeNode *Attributes;
    TVelmoraUniformsNode *Uniforms;
    TVelmoraCompositeNode *Varying;
    TVelmoraCompositeNode *Functions;
    TVelmoraCompositeNode *Variables;

    void ClearConstants() { Constants->Clear(); }
    void ClearTypes() { Types->Clear(); }
    void ClearAttributes() { Attributes->Clear(); }
    void ClearUniforms() { Uniforms->Clear(); }
    void ClearVarying() { Varying->Clear(); }
    void ClearFunctions() { Functions->Clear(); }
    void ClearVariables() { Variables->Clear(); }
};

class TVelmoraVariableNode;

class TVelmoraDeclarationNode : public TVelmoraCompositeNode {
public:
    using TVelmoraCompositeNode::TVelmoraCompositeNode;

    TVelmoraDefines ConditionalValues;

    // "attribute %s already exists" when a child already declares the name; nothing is added then.
    TVelmoraVariableNode *AddDeclaration(const std::string &name, TVelmoraShaderNodeVariableType type);
    TVelmoraVariableNode *AddDeclaration(const std::string &name, TVelmoraShaderNodeVariableType type,
                                         const std::string &typeName);
    virtual TVelmoraVariableNode *AddDeclaration(const std::string &name, TVelmoraShaderNodeVariableType type,
                                                 const std::string &typeName, bool isArray,
                                                 int32_t arrayCount, const sys::TValue &value);
    void RemoveDeclaration(const std::string &name);
    int IndexOfDeclaration(const std::string &name) const;
    void SetConditionalValue(const std::string &define, const sys::TValue &value) {
        ConditionalValues.AddOrSetValue(define, value);
    }
    // The value of the first define (in the order the values were set) that the builder has; empty when none.
    sys::TValue GetConditionalValue() const;
};

class TVelmoraTypeNode : public TVelmoraDeclarationNode {
public:
    using TVelmoraDeclarationNode::TVelmoraDeclarationNode;
};
class TVelmoraStructTypeNode : public TVelmoraTypeNode {
public:
    using TVelmoraTypeNode::TVelmoraTypeNode;
};
class TVelmoraSurfaceInputNode : public TVelmoraStructTypeNode {
public:
    using TVelmoraStructTypeNode::TVelmoraStructTypeNode;
};
class TVelmoraSurfaceOutputNode : public TVelmoraStructTypeNode {
public:
    using TVelmoraStructTypeNode::TVelmoraStructTypeNode;
};

class TVelmoraVariableNode : public TVelmoraDeclarationNode {
public:
    using TVelmoraDeclarationNode::TVelmoraDeclarationNode;
    TVelmoraShaderNodeVariable Definition;
    // Supplied by the language's own variable node.
    [[noreturn]] static std::unique_ptr<TVelmoraVariableNode>
    Build(TVelmoraNodeBuilder *builder, const std::string &name, TVelmoraShaderNodeVariableType type);
};

// The operands are the children, in order.
class TVelmoraOperationNode : public TVelmoraCompositeNode {
public:
    using TVelmoraCompositeNode::TVelmoraCompositeNode;
    TVelmoraShaderNodeOperator _Operator = TVelmoraShaderNodeOperator::snopADD;

    // Left and right are appended, each only when given.
    static std::unique_ptr<TVelmoraOperationNode> Build(TVelmoraNodeBuilder *builder,
                                                        TVelmoraShaderNodeOperator op,
                                                        std::unique_ptr<TVelmoraNodeEntity> left,
                                                        std::unique_ptr<TVelmoraNodeEntity> right);
    std::string ToString() const override;
};

class TVelmoraConstantNode : public TVelmoraNodeEntity {
public:
    using TVelmoraNodeEntity::TVelmoraNodeEntity;
    sys::TValue Value;
    // Supplied by the language's own constant node.
    [[noreturn]] static std::unique_ptr<TVelmoraConstantNode>
    Build(TVelmoraNodeBuilder *builder, const std::string &name, const sys::TValue &value);
};

// All children, without testing their conditions, then ";" and CR LF.
class TVelmoraStatementNode : public TVelmoraCompositeNode {
public:
    using TVelmoraCompositeNode::TVelmoraCompositeNode;
    std::string ToString() const override;
};

class TVelmoraForLoopNode : public TVelmoraStatementNode {
public:
    using TVelmoraStatementNode::TVelmoraStatementNode;
    std::unique_ptr<TVelmoraOperationNode> LoopVariable;
    std::unique_ptr<TVelmoraOperationNode> Condition;
    std::unique_ptr<TVelmoraOperationNode> LoopOp;
};

// Renders the Id of the node it refers to (never owned), "<undefined>" without one.
class TVelmoraReferenceNode : public TVelmoraNodeEntity {
public:
    using TVelmoraNodeEntity::TVelmoraNodeEntity;
    TVelmoraNodeEntity *Owner = nullptr;
    static std::unique_ptr<TVelmoraReferenceNode> Build(TVelmoraNodeBuilder *builder,
                                                        TVelmoraNodeEntity *owner);
    std::string ToString() const override;
};

// The statements of the surface stage of an entry point; Input and Output stay unset.
class TVelmoraSurfaceShaderNode : public TVelmoraCompositeNode {
public:
    using TVelmoraCompositeNode::TVelmoraCompositeNode;
    TVelmoraSurfaceInputNode *Input = nullptr;
    TVelmoraSurfaceOutputNode *Output = nullptr;
};

// A user-editable function; every line is emitted with CR LF.
class TVelmoraShaderFuncNode : public TVelmoraNodeEntity {
public:
    TVelmoraShaderFuncNode(TVelmoraNodeBuilder *builder, std::string_view name);
    sys::TStringList SourceCode;
    std::string ToString() const override;
};
class TVelmoraVertexShaderFuncNode : public TVelmoraShaderFuncNode {
public:
    explicit TVelmoraVertexShaderFuncNode(TVelmoraNodeBuilder *builder)
        : TVelmoraShaderFuncNode(builder, "VertexShader") {}
};
class TVelmoraSurfaceShaderFuncNode : public TVelmoraShaderFuncNode {
public:
    explicit TVelmoraSurfaceShaderFuncNode(TVelmoraNodeBuilder *builder)
        : TVelmoraShaderFuncNode(builder, "SurfaceShader") {}
};

class TVelmoraGLSLVertexShaderExec : public TVelmoraNodeEntity {
public:
    using TVelmoraNodeEntity::TVelmoraNodeEntity;
    std::string ToString() const override { return std::string("  VertexShader(LOCALS);") + CRLF; }
};
class TVelmoraGLSLSurfaceShaderExec : public TVelmoraNodeEntity {
public:
    using TVelmoraNodeEntity::TVelmoraNodeEntity;
    std::string ToString() const override { return std::string("  SurfaceShader(LOCALS);") + CRLF; }
};

// Holds the defines and the tree. Made through Create, which fills the defines and then the tree.
class TVelmoraNodeBuilder {
public:
    explicit TVelmoraNodeBuilder(fmx::TMaterial *material);
    virtual ~TVelmoraNodeBuilder();
    TVelmoraNodeBuilder(const TVelmoraNodeBuilder &) = delete;
    TVelmoraNodeBuilder &operator=(const TVelmoraNodeBuilder &) = delete;

    template <class T, class... A> static std::unique_ptr<T> Create(A &&...args) {
        std::unique_ptr<T> builder(new T(std::forward<A>(args)...));
        TVelmoraNodeBuilder *base = builder.get();
        base->DoSetupDefaultDefines();
        base->DoSetupDefaultNodes();
        return builder;
    }

    fmx::TMaterial *Material; // not owned
    TVelmoraDefines Defines;
    std::unique_ptr<TVelmoraCompositeNode> SourceCode;
    TVelmoraGlobalsNode *Globals = nullptr;
    TVelmoraEntryPointNode *EntryPoint = nullptr;
    TVelmoraSurfaceShaderNode *SurfaceShader = nullptr;

    virtual void SetSurfaceShader(std::unique_ptr<TVelmoraSurfaceShaderNode> node);
    void AddDefine(const std::string &name) { AddDefine(name, sys::TValue(true)); }
    virtual void AddDefine(const std::string &name, const sys::TValue &value) {
        Defines.AddOrSetValue(name, value);
    }
    virtual void RemoveDefine(const std::string &name) { Defines.Remove(name); }
    // Present whatever its value: a define set to False still counts.
    bool Defined(const std::string &name) const { return Defines.ContainsKey(name); }
    // Reads "value op stored": false when absent; the kinds must agree; errors come wrapped as
    // "failed to check define %s: %s".
    bool Defined(const std::string &name, const sys::TValue &value, TVelmoraDefOp op) const;
    virtual std::string ToString() const { return SourceCode ? SourceCode->ToString() : std::string(); }

protected:
    virtual void DoSetupDefaultDefines() = 0;
    virtual void DoSetupDefaultNodes() = 0;
};

} // namespace velmora
