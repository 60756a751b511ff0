#version 430

struct Light{
  int _LightType;
  vec4 _Position;
  vec4 _Direction;
  vec4 _Ambient;
  vec4 _Diffuse;
  vec4 _Specular;
  float _SpotCutOff;
  float _SpotCosCutoff;
  float _SpotExponent;
  float _ConstantAttenuation;
  float _LinearAttenuation;
  float _QuadraticAttenuation;
};

struct Texture{
  vec4 _Feature;
  vec2 _Tiling;
};

struct Material{
  vec4 _Emissive;
  vec4 _Ambient;
  vec4 _Diffuse;
  vec4 _Specular;
  vec4 _Clipping;
  vec4 _Displacement;
  vec4 _Features;
  float _Shininess;
  int _Textures;
  int _PoolTexturesOffset;
  int _PoolTextures;
  Texture _Texture[16];
};

struct PassData{
  mat4 _ShadowMapMatrix[8];
  mat4 _ReflectTextureMatrix;
  mat4 _RefractTextureMatrix;
  float _ReflectionPower;
  float _RefractionPower;
  float _TranslucentDistance;
};

struct TLocals{
  vec4 Position;
  vec4 TransfVertexPos;
  vec4 WorldViewProjVertPos;
  vec2 TexCoord0;
  vec4 Color0;
  vec3 Normal;
  vec3 Tangent;
  vec3 Binormal;
  vec4 Displace;
  vec4 ClippingPlane;
};

in vec3 a_Position;
in vec3 a_Normal;
in vec4 a_Color;
in vec4 a_Color1;
in vec4 a_Color2;
in vec4 a_Color3;
in vec2 a_TexCoord0;
in vec2 a_TexCoord1;
in vec2 a_TexCoord2;
in vec2 a_TexCoord3;
in vec3 a_Binormal;
in vec3 a_Tangent;
in mat4 a_ModelMatrix;

uniform sampler2D _DisplacementMapTexture;
layout (binding=0, std140) uniform ShaderData{
  mat4 _ModelMatrix;
  mat4 _ModelViewProjectionMatrix;
  mat4 _ModelNormalMatrix;
  mat4 _ViewMatrix;
  mat4 _ProjectionMatrix;
  vec4 _TimeInfo;
  vec4 _EyePos;
  vec3 _ViewDir;
  int _ShadingModel;
  Material _Material[1];
  Light _Lights[8];
  int _LightsCount;
  int _Options;
  int _FogMode;
  float _FogDensity;
  float _FogStart;
  float _FogEnd;
  vec4 _FogColor;
  vec4 _FrustumMin;
  vec4 _FrustumMax;
  vec4 _SceneMin;
  vec4 _SceneMax;
  vec4 _BoundaryMin;
  vec4 _BoundaryMax;
  vec4 _ViewSize;
  vec4 _ClippingPlane;
  PassData _PassData[1];
};

struct TVaryingStruct{
  vec4 v_VertPos;
  vec3 v_TransfVertPos;
  vec4 v_WorldViewProjVertPos;
  vec2 v_TexCoord0;
  vec4 v_Color0;
  mat3 v_TBN;
  mat3 v_TBN_UT;
  vec4 v_ReflProjTextureCoords;
  float v_ClipDistance;
};
out TVaryingStruct vars;
invariant gl_Position;

vec4 TransformModel(vec4 p_Position){
  return a_ModelMatrix * p_Position;
}

vec4 TransformModelViewProjection(vec4 p_Position){
  return _ProjectionMatrix * (_ViewMatrix * (a_ModelMatrix * p_Position));
}

mat3 InstanceNormalMatrix(){
  return (gl_InstanceID == 0) ? mat3(_ModelNormalMatrix) : transpose(inverse(mat3(a_ModelMatrix)));
}

vec3 TransformModelNormal(vec3 p_Normal){
  return normalize(InstanceNormalMatrix() * p_Normal);
}

vec4 tex2D(sampler2D p_Sampler, vec2 p_TexCoord){
  return texture(p_Sampler, p_TexCoord);
}

vec4 tex2DProj(sampler2D p_Sampler, vec4 p_TexCoord){
  return textureProj(p_Sampler, p_TexCoord);
}

vec4 tex3d(sampler3D p_Sampler, vec3 p_TexCoord){
  return texture(p_Sampler, p_TexCoord);
}

vec4 texCube(samplerCube p_Sampler, vec3 p_TexCoord){
  return texture(p_Sampler, p_TexCoord);
}

void VertexShader(inout TLocals DATA){

}
void main(){
  TLocals LOCALS;


  LOCALS.Position = vec4(a_Position, 1.0);
  LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0.xy).rgb, 0.0);
  LOCALS.Displace = _Material[0]._Displacement.w * (vec4(a_Normal, 0.0) * LOCALS.Displace * vec4(_Material[0]._Displacement.xyz, 0.0));
  LOCALS.Position += LOCALS.Displace;

  LOCALS.ClippingPlane = _ClippingPlane;
  LOCALS.TransfVertexPos = TransformModel(LOCALS.Position);
  LOCALS.TransfVertexPos.xyz = (LOCALS.TransfVertexPos.xyz / LOCALS.TransfVertexPos.w);
  LOCALS.WorldViewProjVertPos = TransformModelViewProjection(LOCALS.Position);
  LOCALS.TexCoord0 = a_TexCoord0;
  LOCALS.Color0 = a_Color;
  LOCALS.Normal = InstanceNormalMatrix() * a_Normal;
  LOCALS.Tangent = InstanceNormalMatrix() * a_Tangent;
  LOCALS.Binormal = cross(a_Normal, a_Tangent).xyz;
  LOCALS.Binormal = InstanceNormalMatrix() * LOCALS.Binormal;

  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * a_ModelMatrix) * LOCALS.Position;
  VertexShader(LOCALS);
  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);
  vars.v_TBN = mat3(LOCALS.Normal, LOCALS.Binormal, LOCALS.Tangent);
  vars.v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);

  vars.v_VertPos = LOCALS.Position;
  vars.v_TransfVertPos = LOCALS.TransfVertexPos.xyz;
  vars.v_WorldViewProjVertPos = LOCALS.WorldViewProjVertPos;

  vars.v_TexCoord0 = LOCALS.TexCoord0;
  vars.v_Color0 = LOCALS.Color0;

  gl_Position = LOCALS.WorldViewProjVertPos;
}
